/*
 * Shows the aliases that point to archive storages and lets the user add, change, delete, choose
 * or connect to one. The list dialog reads the storage's alias list through a data source and
 * opens the alias form, which checks its fields before writing to that same list; the source is
 * then told, so that the grid follows. A choice leaves through the caller's pointer or a callback,
 * and closing without OK nulls that pointer. The small editor widget opens the dialog and shows
 * the chosen name. Storage and list are plain pointers and must outlive the windows using them.
 */
#include "admin/alias_forms.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>

#include "app/general_helpers.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Upper case, because it is compared with typed or stored computer names that are upper-cased
// first: "arc-pc" and "ARC-PC" count as the same machine.
QString ThisComputer() { return Q(mav::GetComputerNameA()).toUpper(); }

// A field with a browse button beside it.
QWidget* WithButton(QLineEdit* edit, QPushButton*& button, QWidget* parent) {
  // The layout makes the box the parent of the edit as well, so hiding the box hides the field and
  // its button together. The new button is handed back through the reference for the caller to
  // connect.
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit, 1);
  button = new QPushButton(QStringLiteral("..."), box);
  button->setFixedWidth(28);
  layout->addWidget(button);
  return box;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TmavListArcAliasSource::TmavListArcAliasSource(TmavArcListAliases* List, QObject* parent)
    : TmavArcViewCustomDataSource(parent), List(List), ComputerName(Q(mav::GetComputerNameA())) {}

// Without a list the grid has no rows; GetValue makes the same null test.
int TmavListArcAliasSource::GetRecordCount() const { return List ? List->getCount() : 0; }

QVariant TmavListArcAliasSource::GetValue(int row, int tag, int column) const {
  // A row outside the list, such as one asked for after a deletion, yields an empty value instead
  // of reaching List->Get.
  if (!List || row < 0 || row >= List->getCount()) return {};
  TmavArcAlias* alias = List->Get(row);
  switch (tag) {
    case 0: return QVariant::fromValue(alias);
    case 1: return Q(alias->getName());
    // An empty computer name marks a local alias. The user sees this machine's name instead, as
    // read once in the constructor.
    case 2: return alias->getComputerName().empty() ? ComputerName : Q(alias->getComputerName());
    case 3: return Q(alias->getDatabaseNamePath());
    default: return {};
  }
}

// ---------------------------------------------------------------------------------------------
// The alias list

TfrmListAliases::TfrmListAliases(TmavArcIBStorage* Storage, bool ConnectMode, bool GoConnect, bool ReadOnly,
                                 TmavArcAlias** Chosen, bool CallbackMode, std::function<void(TmavArcAlias*)> Callback,
                                 QWidget* parent)
    : TmavArcDialog(parent),
      Storage(Storage),
      List(Storage->getListAliases()),
      Chosen(Chosen ? Chosen : &Local),
      ConnectMode(ConnectMode),
      GoConnect(GoConnect),
      CallbackMode(CallbackMode),
      Callback(std::move(Callback)) {
  // Chosen is set by now to the caller's pointer or, when that is null, to the address of Local,
  // so the other methods write *Chosen without a test. Storage has no such fallback and must not
  // be null.
  setWindowTitle(QStringLiteral("Псевдонимы архивных хранилищ"));
  // The numbers 0 to 3 after the titles match the cases in GetValue; a new column needs a case
  // there too.
  Source = std::make_unique<TmavListArcAliasSource>(List);
  Source->SetColumns({{"", 0, false, 0, false},
                      {QStringLiteral("Имя"), 1, true, 0, false},
                      {QStringLiteral("Компьютер"), 2, true, 0, false},
                      {QStringLiteral("Путь к файлам"), 3, true, 0, false}});
  Grid = new TmavGridView(this);
  Grid->setObjectName("grListAlias");
  Grid->SetDataSource(Source.get());
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  Grid->setStyleSheet(QStringLiteral("QTableView { background-color: rgb(192, 220, 192); }"));

  pEdit = new QWidget(this);
  auto* edit = new QVBoxLayout(pEdit);
  btnAdd = new QPushButton(QStringLiteral("Добавить"), pEdit);
  btnAdd->setToolTip(QStringLiteral("Добавить новый псевдоним"));
  btnEdit = new QPushButton(QStringLiteral("Изменить"), pEdit);
  btnEdit->setToolTip(QStringLiteral("Изменить выбранный псевдоним"));
  btnDel = new QPushButton(QStringLiteral("Удалить"), pEdit);
  btnDel->setToolTip(QStringLiteral("Удалить выбранный псевдоним"));
  btnClose = new QPushButton(QStringLiteral("Закрыть"), pEdit);
  for (QPushButton* b : {btnAdd, btnEdit, btnDel}) edit->addWidget(b);
  edit->addStretch();
  edit->addWidget(btnClose);

  pSelect = new QWidget(this);
  auto* select = new QHBoxLayout(pSelect);
  btnConnect = new QPushButton(QStringLiteral("Подсоединиться к хранилищу"), pSelect);
  btnConnect->setToolTip(QStringLiteral("Подсоединиться к хранилищу выбранного псевдонима"));
  btnSelect = new QPushButton(QStringLiteral("Выбрать"), pSelect);
  btnSelect->setToolTip(QStringLiteral("Выбрать псевдоним"));
  btnCancel = new QPushButton(QStringLiteral("Отмена"), pSelect);
  btnCancel->hide();
  select->addStretch();
  for (QPushButton* b : {btnConnect, btnSelect, btnCancel}) select->addWidget(b);

  auto* top = new QHBoxLayout;
  top->addWidget(Grid, 1);
  top->addWidget(pEdit);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top, 1);
  all->addWidget(pSelect);

  // With a callback the list may stay open after a choice, so the way out is the Cancel button in
  // the lower row instead of Close.
  if (CallbackMode) {
    btnClose->hide();
    btnCancel->show();
  }
  // btnClose sits on the same panel and disappears with it. The three buttons are disabled as well
  // as hidden.
  if (ReadOnly) {
    pEdit->hide();
    for (QPushButton* b : {btnAdd, btnEdit, btnDel}) b->setEnabled(false);
  }
  // One of the two action buttons remains, and a double click on the grid makes the same choice
  // between them.
  if (ConnectMode) {
    btnSelect->hide();
    btnSelect->setEnabled(false);
  } else {
    btnConnect->hide();
    btnConnect->setEnabled(false);
    btnSelect->setDefault(true);
  }
  // Builds a click handler from a member function, so that each of the five actions below runs
  // inside mavArcRunGuarded. The pointer is captured by value because the handler outlives this
  // constructor.
  const auto guarded = [this](void (TfrmListAliases::*action)()) {
    return [this, action] { mavArcRunGuarded(this, [this, action] { (this->*action)(); }); };
  };
  connect(btnAdd, &QPushButton::clicked, this, guarded(&TfrmListAliases::aAddExecute));
  connect(btnEdit, &QPushButton::clicked, this, guarded(&TfrmListAliases::aEditExecute));
  connect(btnDel, &QPushButton::clicked, this, guarded(&TfrmListAliases::aDelExecute));
  connect(btnConnect, &QPushButton::clicked, this, guarded(&TfrmListAliases::aConnectExecute));
  connect(btnSelect, &QPushButton::clicked, this, guarded(&TfrmListAliases::aSelectExecute));
  connect(btnClose, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  connect(Grid, &QAbstractItemView::doubleClicked, this, [this] {
    // Written with this-> since the plain name would mean the constructor's parameter, which the
    // lambda does not capture.
    mavArcRunGuarded(this, [this] { this->ConnectMode ? aConnectExecute() : aSelectExecute(); });
  });
  resize(640, 360);
  // The first row (or the storage's own alias) is chosen from the start, as it looks.
  int start = 0;
  // With no alias name in the storage, or none that matches, start stays 0 and the first row is
  // marked. An empty list gets no selection at all.
  const std::string own = Storage->getAliasName();
  for (int row = 0; !own.empty() && row < Source->rowCount(); ++row)
    if (TmavArcAlias* alias = Source->ObjectAt<TmavArcAlias>(row); alias && alias->getName() == own) start = row;
  if (Source->rowCount() > 0) Grid->SelectSourceRow(start);
}

// Source is a member and is destroyed before the base class deletes the child widgets. The grid is
// detached first so that it does not keep a pointer to a source already gone.
TfrmListAliases::~TfrmListAliases() { Grid->SetDataSource(nullptr); }

// QDialog's accept() and reject() both end here, so the choice is cleared in one place. It happens
// before the base call, so that whoever reacts to the closing already sees the final value.
void TfrmListAliases::done(int r) {
  // Closed any way but OK: nothing is chosen.
  if (r != mrOk) *Chosen = nullptr;
  TmavArcDialog::done(r);
}

// Asks for the selected rows first and falls back to the current row; null means that neither
// exists, and callers test for it.
TmavArcAlias* TfrmListAliases::GetSelectedAlias() const {
  const std::vector<int> rows = Grid->SelectedSourceRows();
  if (!rows.empty()) return Source->ObjectAt<TmavArcAlias>(rows.front());
  // The current row counts as chosen: it is the one the list shows marked.
  const int current = Grid->CurrentSourceRow();
  return current >= 0 ? Source->ObjectAt<TmavArcAlias>(current) : nullptr;
}

// For a change the selected alias is required, and nothing opens without one. The grid is
// refreshed after OK alone, since the form writes to the list just before it closes that way.
bool TfrmListAliases::ShowEditAlias(bool IsNew) {
  TmavArcAlias* alias = IsNew ? nullptr : GetSelectedAlias();
  if (!IsNew && !alias) return false;
  TfrmAlias form(List, IsNew, alias, this);
  if (form.ShowModal() != mrOk) return false;
  Source->DataChanged();
  return true;
}

void TfrmListAliases::aDelExecute() {
  TmavArcAlias* alias = GetSelectedAlias();
  if (!alias) return;
  QString location = Q(alias->getDatabaseNamePath());
  // The prompt names the machine for a remote alias only: computer SRV1 with path D:\Arc reads
  // "SRV1:D:\Arc", while an empty name or this computer's own shows the bare path.
  const QString computer = Q(alias->getComputerName()).toUpper();
  if (!computer.isEmpty() && computer != ThisComputer())
    location = Q(alias->getComputerName()) + u':' + location;
  const QString text = QStringLiteral("Псевдоним, настроенный на хранилище, расположенное в \"") + location +
                       QStringLiteral("\", будет удалён.\nПродолжить ?");
  if (mavArcMessageBox(this, text, mav::MessageKind::Question, mav::MB_YESNO, 0, true, windowTitle()) != mav::IDYES)
    return;
  int index = -1;
  // The list deletes by index, so the alias is looked up by name once more. The alias pointer must
  // not be used after this.
  if (List->GetAliasOverName(alias->getName(), index)) List->Delete(index);
  Source->DataChanged();
}

// Without GoConnect this merely picks the alias and closes with OK, even in callback mode. With it
// the storage is opened first, and the dialog closes or calls back according to the result.
void TfrmListAliases::aConnectExecute() {
  *Chosen = GetSelectedAlias();
  if (!*Chosen) return;
  if (!GoConnect) {
    SetModalResult(mrOk);
    return;
  }
  // Kept as a copy of its own, because the alias is found again by this name after the open
  // instead of trusting the earlier pointer.
  const std::string name = (*Chosen)->getName();
  try {
    Storage->Open(name);
  } catch (const std::exception& e) {
    // The storage object has reported the failure; the list stays open.
    (void)e;
  }
  // The connection state decides, not the absence of an exception: a failure that Open reports
  // without throwing takes the error branch too.
  if (Storage->getConnected()) {
    *Chosen = Storage->getListAliases()->GetAliasOverName(name);
    if (CallbackMode && Callback) Callback(*Chosen);
    else SetModalResult(mrOk);
  } else {
    *Chosen = nullptr;
    // The storage's failure, said here: the list stays open for another choice.
    const std::string why = Storage->LastErrorMessage;
    // The reason is added when the storage gives one; otherwise the sentence ends after the quoted
    // alias name.
    mavArcMessageBox(this,
                     QStringLiteral("Не удалось подсоединиться к хранилищу псевдонима \"") + Q(name) + u'"' +
                         (why.empty() ? QString() : QStringLiteral(":\n") + Q(why)),
                     mav::MessageKind::Error, mav::MB_OK, 0, true, windowTitle());
    // The callback hears of a failed attempt as null, so its owner must accept a null alias.
    if (CallbackMode && Callback) Callback(nullptr);
  }
}

// No connection is made here. With a callback the dialog stays open and may report several choices
// in turn; without one the first choice closes it.
void TfrmListAliases::aSelectExecute() {
  *Chosen = GetSelectedAlias();
  if (!*Chosen) return;
  if (CallbackMode && Callback) Callback(*Chosen);
  else SetModalResult(mrOk);
}

// ---------------------------------------------------------------------------------------------
// The alias form

TfrmAlias::TfrmAlias(TmavArcListAliases* List, bool IsNew, TmavArcAlias* Alias, QWidget* parent)
    : TmavArcDialog(parent), List(List), IsNew(IsNew), Alias(IsNew ? nullptr : Alias) {
  // For a new alias the member Alias is null even if the caller passed one, so later code can rely
  // on it being set for changes only.
  setWindowTitle(IsNew ? QStringLiteral("Создание нового псевдонима") : QStringLiteral("Изменение псевдонима"));
  edtAliasName = new QLineEdit(this);
  edtAliasName->setObjectName("edtAliasName");
  auto* group = new QGroupBox(QStringLiteral("Тип соединения"), this);
  rbLocal = new QRadioButton(QStringLiteral("Локальное"), group);
  rbRemote = new QRadioButton(QStringLiteral("Удалённое"), group);
  auto* groupLayout = new QHBoxLayout(group);
  groupLayout->addWidget(rbLocal);
  groupLayout->addWidget(rbRemote);
  edtDatabaseNamePath = new QLineEdit(this);
  edtComputerName = new QLineEdit(this);
  QPushButton* browse = nullptr;
  QPushButton* pick = nullptr;
  QWidget* path = WithButton(edtDatabaseNamePath, browse, this);
  QWidget* computer = WithButton(edtComputerName, pick, this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Название псевдонима хранилища :"), edtAliasName);
  form->addRow(group);
  form->addRow(QStringLiteral("Путь к файлам хранилища :"), path);
  form->addRow(QStringLiteral("Имя сервера :"), computer);
  // The row's field is the box holding edit and button, so the label is found by the box and not
  // by edtComputerName.
  lComputerName = form->labelForField(computer);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(cancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(form);
  all->addLayout(buttons);
  // Fixed while the server row is still counted in the size hint, so switching between local and
  // remote later neither resizes the window nor cuts the row off. The width is at least 460.
  setFixedSize(sizeHint().expandedTo(QSize(460, 0)));

  const auto showServer = [this, computer] {
    computer->setVisible(rbRemote->isChecked());
    lComputerName->setVisible(rbRemote->isChecked());
  };
  // Watching one radio button is enough: the two share a group box and exclude each other, so
  // rbRemote toggles on each switch.
  connect(rbRemote, &QRadioButton::toggled, this, showServer);
  connect(browse, &QPushButton::clicked, this, [this] {
    // When the chooser returns no folder, the typed text stays as it was. The computer chooser
    // below works the same way.
    if (auto folder = GetChooser().ChooseFolder(this, QStringLiteral("Папка расположения файлов хранилища"),
                                                edtDatabaseNamePath->text().trimmed()))
      edtDatabaseNamePath->setText(*folder);
  });
  connect(pick, &QPushButton::clicked, this, [this] {
    if (auto host = GetChooser().ChooseComputer(this, QStringLiteral("Имя сервера хранилища"), edtComputerName->text()))
      edtComputerName->setText(*host);
  });
  connect(btnOK, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { btnOKClick(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });

  // this-> matters here: the parameter of the same name may be set although the form is creating a
  // new alias.
  if (this->Alias) {
    edtAliasName->setText(Q(this->Alias->getName()));
    edtDatabaseNamePath->setText(Q(this->Alias->getDatabaseNamePath()));
    edtComputerName->setText(Q(this->Alias->getComputerName()));
  }
  (this->Alias && !this->Alias->getComputerName().empty() ? rbRemote : rbLocal)->setChecked(true);
  // Needed because checking rbLocal in a fresh form does not toggle rbRemote, which was off
  // already, so the handler would not run and the server row would stay visible.
  showServer();
}

void TfrmAlias::Error(const QString& Text, QWidget* Focus) {
  mavArcMessageBox(this, Text, mav::MessageKind::Error, mav::MB_OK, 0, true, windowTitle());
  if (Focus) Focus->setFocus();
}

// The checks run in order and the first failure shows its message, moves the focus and leaves the
// list untouched. Writing starts after the last of them.
void TfrmAlias::btnOKClick() {
  const QString name = edtAliasName->text().trimmed();
  const QString path = edtDatabaseNamePath->text().trimmed();
  const bool remote = rbRemote->isChecked();
  if (name.isEmpty()) return Error(QStringLiteral("Введите имя псевдонима хранилища"), edtAliasName);
  // Names equal but for letter case would share one registry entry: refused as well.
  for (int i = 0; i < List->getCount(); ++i) {
    TmavArcAlias* other = List->Get(i);
    // The alias being changed is not compared with itself, so it may keep its name or change just
    // its letter case.
    if (!IsNew && other == Alias) continue;
    if (Q(other->getName()).compare(name, Qt::CaseInsensitive) == 0)
      return Error(QStringLiteral("Данное имя псевдонима уже определено. Определите другое имя псевдонима"),
                   edtAliasName);
  }
  if (path.isEmpty()) return Error(QStringLiteral("Введите путь к файлам хранилища архивов"), edtDatabaseNamePath);
  // Files on another machine are not looked for. A missing local file is a question and not a
  // refusal, since an alias may be set up before its storage. The error_code form of exists does
  // not throw; a failed check counts as missing.
  if (!remote) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path.toStdString()) / mavArcDefaultDatabaseFile, ec)) {
      const QString question =
          QStringLiteral("Псевдоним настроен на несуществующее хранилище.\nДля создания хранилища воспользуйтесь "
                         "процедурой создания нового хранилища\nПродолжить ?");
      if (mavArcMessageBox(this, question, mav::MessageKind::Warning, mav::MB_YESNO, mav::IDNO, true, windowTitle()) !=
          mav::IDYES)
        return;
    }
  }
  const QString server = edtComputerName->text().trimmed();
  if (remote && server.isEmpty()) return Error(QStringLiteral("Определите имя удалённого сервера"), edtComputerName);
  // An empty string stores the alias as local. Naming this very computer as the server does the
  // same: on ARC-PC, a typed "arc-pc" is saved as empty, and the form will open it as local next
  // time.
  const QString computer = !remote || server.toUpper() == ThisComputer() ? QString() : server;

  if (IsNew) {
    List->Add(new TmavArcAlias(List, name.toStdString(), path.toStdString(), computer.toStdString()));
  } else if (Q(Alias->getName()) != name) {
    int index = -1;
    if (List->GetAliasOverName(Alias->getName(), index)) List->Delete(index);
    // Drops the pointer to the alias just deleted, so nothing in the form can reach it.
    Alias = nullptr;
    List->Add(new TmavArcAlias(List, name.toStdString(), path.toStdString(), computer.toStdString()));
  } else {
    // With the name unchanged the same object is updated in place, so pointers to it held
    // elsewhere still refer to the current data.
    Alias->setDatabaseNamePath(path.toStdString());
    Alias->setComputerName(computer.toStdString());
    Alias->Save();
  }
  SetModalResult(mrOk);
}

// ---------------------------------------------------------------------------------------------
// The alias editor

TmavArcAliasPopupEdit::TmavArcAliasPopupEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Edit = new QLineEdit(this);
  Edit->setReadOnly(true);
  Button = new QPushButton(QStringLiteral("..."), this);
  Button->setFixedWidth(28);
  layout->addWidget(Edit, 1);
  layout->addWidget(Button);
  connect(Button, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { DoInitPopup(); }); });
  SetText();
}

// An unchanged text returns early, which also leaves a name shown by an earlier choice in place.
void TmavArcAliasPopupEdit::setTextNoSet(const QString& Text) {
  if (Text == TextNoSet_) return;
  TextNoSet_ = Text;
  SetText();
}

// The widget does not own the storage, and null is allowed: the text for no alias is then shown
// and the button does nothing.
void TmavArcAliasPopupEdit::setStorage(TmavArcIBStorage* Storage) {
  this->Storage = Storage;
  SetText();
}

// Must be called again after the storage connects or disconnects elsewhere, since the widget does
// not watch it.
void TmavArcAliasPopupEdit::SetText() {
  if (Storage && Storage->getConnected()) Edit->setText(Q(Storage->getAliasName()));
  else Edit->setText(TextNoSet_);
}

void TmavArcAliasPopupEdit::DoInitPopup() {
  if (!Storage) return;
  // The dialog writes the choice straight into the member Chosen. After a cancel Chosen is
  // therefore null, while the text shown stays as it was.
  TfrmListAliases list(Storage, ConnectProcess, IsGoConnect, ReadOnlyProcess, &Chosen, false, nullptr, this);
  list.setMinimumWidth(500);
  if (list.ShowModal() == mrOk) OnSelectPopup();
}

void TmavArcAliasPopupEdit::OnSelectPopup() { Edit->setText(Chosen ? Q(Chosen->getName()) : TextNoSet_); }

}  // namespace mavArc
