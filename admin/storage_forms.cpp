/*
 * Lets the user create a storage or delete one, each through a dialog that owns its own storage
 * object. On OK the fields are checked one after another; the first problem is shown in a box and
 * the dialog stays open for correction. Creation prepares a local folder if needed, reads an
 * optional script, has the storage build the database and then registers an alias for it. Deletion
 * opens the storage first, asks for confirmation, drops it and removes the alias if one was used
 * to find it.
 */
#include "admin/storage_forms.h"

#include <algorithm>

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "admin/wait_window.h"
#include "catalogue/aliases.h"
#include "platform/builtin_passwords.h"
#include "platform/server_files.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Wraps the field and a "..." button in one widget, so that a caller can enable or disable both
// together. The button comes back through the reference for the caller to connect.
QWidget* WithButton(QLineEdit* edit, QPushButton*& button, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit, 1);
  button = new QPushButton(QStringLiteral("..."), box);
  button->setFixedWidth(28);
  layout->addWidget(button);
  return box;
}

// The buttons belong to the dialog at once, but the returned row has no owner until the caller
// adds it to a layout.
QHBoxLayout* OkCancel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
  ok = new QPushButton(QStringLiteral("OK"), dialog);
  ok->setDefault(true);
  cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// New storage

TfrmNewStorage::TfrmNewStorage(std::string& AliasName, QWidget* parent)
    : TmavArcDialog(parent), Storage_(std::make_unique<TmavArcIBStorage>()), AliasName(AliasName) {
  // Clears the caller's string, to which the member is bound as well. It is filled again only
  // after a successful creation, so empty means that nothing was created. The string must outlive
  // the dialog.
  AliasName.clear();
  setWindowTitle(QStringLiteral("Создание хранилища"));
  edtAliasName = new QLineEdit(this);
  cbDatabaseNamePath = new QLineEdit(this);
  auto* group = new QGroupBox(QStringLiteral("Тип соединения"), this);
  rbLocal = new QRadioButton(QStringLiteral("Локальное"), group);
  rbRemote = new QRadioButton(QStringLiteral("Удалённое"), group);
  rbLocal->setChecked(true);
  auto* groupLayout = new QHBoxLayout(group);
  groupLayout->addWidget(rbLocal);
  groupLayout->addWidget(rbRemote);
  cbComputerName = new QLineEdit(this);
  cbFromScriptStorage = new QCheckBox(QStringLiteral("Из скрипта хранилища:"), this);
  edtFileScriptStorage = new QLineEdit(this);
  QPushButton* browse = nullptr;
  QPushButton* pick = nullptr;
  QPushButton* script = nullptr;
  QWidget* pathBox = WithButton(cbDatabaseNamePath, browse, this);
  QWidget* computerBox = WithButton(cbComputerName, pick, this);
  QWidget* scriptBox = WithButton(edtFileScriptStorage, script, this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Название псевдонима хранилища:"), edtAliasName);
  form->addRow(QStringLiteral("Путь к файлам хранилища:"), pathBox);
  form->addRow(group);
  form->addRow(QStringLiteral("Имя компьютера"), computerBox);
  form->addRow(cbFromScriptStorage, scriptBox);
  // The form created this label itself when the row was added, so it can be fetched only after
  // addRow.
  QWidget* lComputerName = form->labelForField(computerBox);
  QPushButton* cancel = nullptr;
  auto* buttons = OkCancel(this, btnOK, cancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(form);
  all->addLayout(buttons);
  // Taken after the layouts are complete. The width is at least 480 and the height is what the
  // contents ask for: a hint of 400 by 220 becomes 480 by 220.
  setFixedSize(sizeHint().expandedTo(QSize(480, 0)));

  const auto rbRemoteClick = [=] {
    computerBox->setEnabled(rbRemote->isChecked());
    lComputerName->setEnabled(rbRemote->isChecked());
  };
  connect(rbRemote, &QRadioButton::toggled, this, rbRemoteClick);
  // Connecting does not report the present state, so the handler is called once by hand; the
  // computer row starts disabled because the local type is checked.
  rbRemoteClick();
  connect(cbFromScriptStorage, &QCheckBox::toggled, scriptBox, &QWidget::setEnabled);
  scriptBox->setEnabled(false);
  // An empty result from the chooser leaves the typed text alone; the same goes for the two
  // choosers below.
  connect(browse, &QPushButton::clicked, this, [this] {
    if (auto folder = GetChooser().ChooseFolder(this, QStringLiteral("Папка расположения файлов хранилища"),
                                                cbDatabaseNamePath->text().trimmed()))
      cbDatabaseNamePath->setText(*folder);
  });
  connect(pick, &QPushButton::clicked, this, [this] {
    if (auto host = GetChooser().ChooseComputer(this, QStringLiteral("Имя сервера хранилища"), cbComputerName->text()))
      cbComputerName->setText(*host);
  });
  connect(script, &QPushButton::clicked, this, [this] {
    if (auto file = GetChooser().ChooseFile(this, QStringLiteral("Укажите файл скрипта хранилища"),
                                            edtFileScriptStorage->text().trimmed(),
                                            QStringLiteral("SQL файлы (*.sql);;Все файлы (*)"), false))
      edtFileScriptStorage->setText(*file);
  });
  // btnOKClick passes on exceptions from the creation, so it is called through mavArcRunGuarded
  // instead of directly from the Qt slot.
  connect(btnOK, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { btnOKClick(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

TfrmNewStorage::~TfrmNewStorage() { Storage_.reset(); }

// The focus moves after the box has closed, onto the field to correct; a null Focus leaves it
// where it was. Returning nothing, it can be used as "return Box(...)" to report and leave in one
// statement.
void TfrmNewStorage::Box(const QString& Text, mav::MessageKind Kind, QWidget* Focus, bool TaskModal) {
  mavArcMessageBox(this, Text, Kind, mav::MB_OK, 0, TaskModal, windowTitle());
  if (Focus) Focus->setFocus();
}

// The cheap field checks come first, then the folder, the alias and the script, and the creation
// last. Each refusal returns without a modal result, so the dialog remains open with its input.
void TfrmNewStorage::btnOKClick() {
  const QString alias = edtAliasName->text().trimmed();
  const QString computer = cbComputerName->text().trimmed();
  if (alias.isEmpty()) return Box(QStringLiteral("Имя псевдонима не задано"), mav::MessageKind::Error, edtAliasName);
  const QString directory = cbDatabaseNamePath->text().trimmed();
  if (directory.isEmpty())
    return Box(QStringLiteral("Директория файлов хранилища не задана"), mav::MessageKind::Error, nullptr);
  const bool remote = rbRemote->isChecked();
  if (remote && computer.isEmpty())
    return Box(QStringLiteral("Имя сервера не задано"), mav::MessageKind::Error, cbComputerName);
  // Folders made here go again when the creation fails.
  std::vector<fs::path> made;
  // The folder is examined for a local storage only, as a remote path belongs to another
  // computer's file system.
  if (!remote) {
    const fs::path dir(directory.toStdString());
    std::error_code ec;
    // With an error code the call does not throw: a path that cannot be examined counts as no
    // directory and leads to the question below.
    if (fs::is_directory(dir, ec)) {
      // Just the default database file rules a folder out; other files in it do not matter.
      if (fs::exists(dir / mavArcDefaultDatabaseFile, ec))
        return Box(QStringLiteral("В директории \"") + directory + QStringLiteral("\" уже создано хранилище"),
                   mav::MessageKind::Error, cbDatabaseNamePath);
    } else {
      const QString question = QStringLiteral("Директория \"") + directory + QStringLiteral("\" не создана. Создать ?");
      if (mavArcMessageBox(this, question, mav::MessageKind::Question, mav::MB_YESNO, 0, true, windowTitle()) !=
          mav::IDYES) {
        cbDatabaseNamePath->setFocus();
        return;
      }
      const QString failed = QStringLiteral("Ошибка создания директории \"") + directory + u'"';
      try {
        // Keeps the folders reported as made by this call, which is the list removeMade works
        // through later.
        made = mav::CreateServerDirectories(dir);
      } catch (const mav::Exception& e) {
        // Which folder refuses (one that does not let the user in, a link, another user's) and what to do, below.
        return Box(failed + u'\n' + QString::fromUtf8(e.what()), mav::MessageKind::Error, cbDatabaseNamePath);
      } catch (...) {
        return Box(failed, mav::MessageKind::Error, cbDatabaseNamePath);
      }
    }
  }
  TmavArcListAliases* aliases = Storage_->getListAliases();
  // Names must be unique before the database is built, since the new alias is added to this same
  // list at the end.
  if (aliases->GetAliasOverName(alias.toStdString()))
    return Box(QStringLiteral("Псевдоним с именем \"") + alias + QStringLiteral("\" уже создан"),
               mav::MessageKind::Error, edtAliasName);
  std::vector<std::string> lines;
  const bool fromScript = cbFromScriptStorage->isChecked();
  if (fromScript) {
    const QString file = edtFileScriptStorage->text().trimmed();
    if (file.isEmpty())
      return Box(QStringLiteral("Файл скрипта хранилища не задан"), mav::MessageKind::Error, edtFileScriptStorage,
                 false);
    std::ifstream in(file.toStdString());
    // Opening alone is not proof enough, since on some platforms a directory can be opened as a
    // stream too; hence the test for a regular file.
    if (!fs::is_regular_file(file.toStdString()) || !in)
      return Box(QStringLiteral("Файл скрипта хранилища \"%1\" не найден").arg(file), mav::MessageKind::Error,
                 edtFileScriptStorage, false);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Sorting by path length puts a folder before its parent, as a nested path is longer: "/a/b/c"
  // goes first, then "/a/b", then "/a". The reverse order would fail, because a parent still holds
  // its child.
  const auto removeMade = [&made] {
    // The deepest level first.
    std::sort(made.begin(), made.end(), [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
    std::error_code ec;
    // Removes a folder only if it is empty, so one in which something was left stays. Errors are
    // dropped here so that the failure of the creation itself is what gets reported.
    for (const auto& level : made) fs::remove(level, ec);
  };
  bool created = false;
  try {
    // The creation takes seconds: the user sees that it runs.
    TmavArcWaitWindow wait(this, QStringLiteral("Создание хранилища, подождите..."));
    // The script lines are passed by pointer, and null means no script. An empty script file still
    // gives a pointer, to an empty list. The wait window lives in the try block, so it is gone
    // before any handler or message box runs.
    created = Storage_->CreateNewStorage(remote, computer.toStdString(), directory.toStdString(), alias.toStdString(),
                                         fromScript ? &lines : nullptr, mavArcDefaultDatabaseFile);
  } catch (...) {
    // Cleans up and passes the exception on, so its own text is not replaced by the general
    // message used for a plain false.
    removeMade();
    throw;
  }
  if (!created) {
    removeMade();
    return Box(QStringLiteral("Ошибка создания хранилища"), mav::MessageKind::Error, nullptr);
  }
  // The alias leads where the server made the database, not through what the text named on the way.
  auto* entry = new TmavArcAlias(aliases, alias.toStdString(), Storage_->CreatedDirectory, "");
  // The computer name is set before the entry joins the list; a local alias gets none here.
  if (remote) entry->setComputerName(computer.toStdString());
  aliases->Add(entry);
  // For the message only: computer "srv" and folder "/data/arc" are shown as "srv:/data/arc".
  const QString location = remote ? computer + u':' + directory : directory;
  Box(QStringLiteral("Хранилище успешно создано в папке \"") + location + u'"', mav::MessageKind::Information,
      nullptr);
  AliasName = alias.toStdString();
  SetModalResult(mrOk);
}

// ---------------------------------------------------------------------------------------------
// Delete storage

TfrmDeleteStorage::TfrmDeleteStorage(QWidget* parent)
    : TmavArcDialog(parent), Storage_(std::make_unique<TmavArcIBStorage>()) {
  setWindowTitle(QStringLiteral("Удаление хранилища"));
  rbOverAlias = new QRadioButton(QStringLiteral("По псевдониму хранилища"), this);
  rbOvetDatabaseNamePath = new QRadioButton(QStringLiteral("По месторасположению хранилища"), this);
  rbOverAlias->setChecked(true);
  edtAlias = new TmavArcAliasPopupEdit(this);
  edtAlias->ConnectProcess = false;
  edtAlias->ReadOnlyProcess = true;
  edtAlias->IsGoConnect = true;
  edtAlias->setTextNoSet(QStringLiteral("<не выбран>"));
  // The field gets a plain pointer to the storage that this dialog owns and later opens for the
  // deletion.
  edtAlias->setStorage(Storage_.get());
  edtDatabaseNamePath = new QLineEdit(this);
  QPushButton* browse = nullptr;
  QWidget* pathBox = WithButton(edtDatabaseNamePath, browse, this);
  QPushButton* cancel = nullptr;
  auto* buttons = OkCancel(this, btnOK, cancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(rbOverAlias);
  all->addWidget(edtAlias);
  all->addWidget(rbOvetDatabaseNamePath);
  all->addWidget(pathBox);
  all->addLayout(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(460, 0)));

  // The two radio buttons exclude each other, so watching one covers both directions: either the
  // alias field or the path row is enabled.
  const auto rbOverAliasClick = [=] {
    edtAlias->setEnabled(rbOverAlias->isChecked());
    pathBox->setEnabled(!rbOverAlias->isChecked());
  };
  connect(rbOverAlias, &QRadioButton::toggled, this, rbOverAliasClick);
  rbOverAliasClick();
  connect(browse, &QPushButton::clicked, this, [this] {
    if (auto folder = GetChooser().ChooseFolder(this, QStringLiteral("Папка расположения файлов хранилища"),
                                                edtDatabaseNamePath->text().trimmed()))
      edtDatabaseNamePath->setText(*folder);
  });
  connect(btnOK, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { btnOKClick(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

// The storage goes before Qt deletes the child widgets, so edtAlias must not touch it while being
// destroyed.
TfrmDeleteStorage::~TfrmDeleteStorage() { Storage_.reset(); }

void TfrmDeleteStorage::Box(const QString& Text, mav::MessageKind Kind) {
  mavArcMessageBox(this, Text, Kind, mav::MB_OK, 0, true);
}

void TfrmDeleteStorage::btnOKClick() {
  TmavArcIBStorage& storage = *Storage_;
  // No version check or conversion on opening, no reloads; both come back on every way out.
  struct Switches {
    // The order of the members matters: the reference is bound first, then the old values are
    // taken through it, and only then does the constructor body switch the check off.
    // setAutoReloadObjects returns the value that the destructor puts back.
    TmavArcIBStorage& s;
    bool check = s.IsCheckVersion;
    bool reload = s.setAutoReloadObjects(false);
    Switches(TmavArcIBStorage& storage) : s(storage) { s.IsCheckVersion = false; }
    ~Switches() {
      s.IsCheckVersion = check;
      s.setAutoReloadObjects(reload);
    }
  } switches(storage);
  const bool byAlias = rbOverAlias->isChecked();
  QString location;
  std::string aliasName;
  if (byAlias) {
    aliasName = edtAlias->text().toStdString();
    if (aliasName.empty()) return Box(QStringLiteral("Псевдоним хранилища не задан"), mav::MessageKind::Error);
    TmavArcAlias* alias = storage.getListAliases()->GetAliasOverName(aliasName);
    if (!alias) return Box(QStringLiteral("Псевдоним хранилища не найден"), mav::MessageKind::Error);
    // Read before opening, for the question shown later; the storage itself is opened by the alias
    // name.
    location = Q(alias->getDatabaseNamePath());
    storage.Open(aliasName);
  } else {
    location = edtDatabaseNamePath->text();
    if (location.isEmpty()) return Box(QStringLiteral("Путь к хранилищу не задан"), mav::MessageKind::Error);
    // Drops any connection this storage object still holds before it is opened by path.
    storage.Close();
    storage.Open("", location.toStdString(), "SYSMAV", mav::SysmavPassword(), mavArcDefaultDatabaseFile);
  }
  // Without a connection there is nothing to drop; the dialog stays open for another choice.
  if (!storage.getConnected()) return;
  const QString question = QStringLiteral("Хранилище, расположенное в \"%1\" будет удалено. Продолжить ?").arg(location);
  // Asked after the storage has opened, so the user confirms only what could be reached. An answer
  // other than Yes closes the dialog as cancelled.
  if (mavArcMessageBox(this, question, mav::MessageKind::Warning, mav::MB_YESNO, 0, true) != mav::IDYES) {
    SetModalResult(mrCancel);
    return;
  }
  // Stays false both when DropStorage returns false and when it throws, so one branch below
  // reports either case.
  bool dropped = false;
  try {
    dropped = storage.DropStorage();
  } catch (const std::exception&) {
    // The storage has logged the reason and keeps it for the box below.
  }
  if (!dropped) {
    // The storage keeps the reason ("Ошибка при удалении хранилища. Возможно хранилище используется").
    Box(Q(storage.LastErrorMessage), mav::MessageKind::Error);
    SetModalResult(mrCancel);
    return;
  }
  // The alias goes only after the drop has succeeded, so a failed deletion keeps it usable. The
  // index is looked up here, right before it is used. A storage deleted by path leaves the alias
  // list untouched.
  if (byAlias) {
    int index = -1;
    TmavArcListAliases* aliases = storage.getListAliases();
    if (aliases->GetAliasOverName(aliasName, index)) aliases->Delete(index);
  }
  Box(QStringLiteral("Хранилище успешно удалено"), mav::MessageKind::Information);
  SetModalResult(mrOk);
}

}  // namespace mavArc
