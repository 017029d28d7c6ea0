/*
 * Shows the archive files found under a folder, lets the user mark them and runs their reading.
 * One TmavArcReadFilesSystem feeds three grids: controllers, the files of the current controller,
 * and messages. A path change scans the folder, then BindDetail hands the chosen controller to the
 * file grid, whose rows are plain pointers into the reader and must be rebound after a scan. A
 * read runs inside ReadArchives while OnChangeState processes window events, so other handlers can
 * run in the middle of it. InRead_ and ClosePending_ guard against that: the first blocks a scan
 * or second read, the second delays deletion until the read has returned.
 */
#include "collector/file_archive_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "collector/config_program_server.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "platform/notifier.h"

namespace mavArc {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Time(mav::TDateTime t) { return Q(mavArcReadFormatTime(t)); }

// Mark images: none, all, some.
QVariant MarkIcon(int mark) {
  // Values other than 1 and 2 share the image for none, so an unexpected mark still gets an icon.
  switch (mark) {
    case 1: return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    case 2: return QApplication::style()->standardIcon(QStyle::SP_DialogHelpButton);
    default: return QApplication::style()->standardIcon(QStyle::SP_DialogCancelButton);
  }
}

// The progress column as a bar.
class ProgressDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Draws the bar without calling the base class, so the cell shows no selection background. The
  // value is expected as a percentage from 0 to 100, which tag 8 of the file source supplies.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = index.data(Qt::EditRole).toInt();
    bar.text = QString::number(bar.progress) + "%";
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
  }
};

// The QPointer turns null by itself when the window is destroyed, so a stale pointer is not handed
// out.
QPointer<TfrmFilesArc>& Instance() {
  static QPointer<TfrmFilesArc> form;
  return form;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Data sources

TmavArcReadViewStateServerFiles::TmavArcReadViewStateServerFiles(TmavArcReadFilesSystem* reader, QObject* parent)
    : TmavArcViewCustomDataSource(parent), Reader(reader) {}

// Counted afresh from the reader, with no copy kept here; the views learn of a changed list only
// through DataChanged.
int TmavArcReadViewStateServerFiles::GetRecordCount() const { return Reader->getCount(); }

// Tag 0 yields the server object itself. BindDetail depends on it to get from a grid row back to
// the controller.
QVariant TmavArcReadViewStateServerFiles::GetValue(int row, int tag, int) const {
  if (row < 0 || row >= Reader->getCount()) return {};
  auto* server = Reader->Get(row);
  switch (tag) {
    case 0: return QVariant::fromValue(server);
    case 1: return static_cast<int>(server->GetRead());
    case 2: return server->La;
    case 3: return QString();
    default: return {};
  }
}

// The mark column is drawn as an icon only. The empty display text keeps the mark's number from
// appearing beside it, while other roles still go to the base class.
QVariant TmavArcReadViewStateServerFiles::data(const QModelIndex& index, int role) const {
  if (index.isValid() && GetTagID(index.column()) == 1) {
    if (role == Qt::DecorationRole) return MarkIcon(GetValue(index.row(), 1, index.column()).toInt());
    if (role == Qt::DisplayRole) return {};
  }
  return TmavArcViewCustomDataSource::data(index, role);
}

TmavArcReadViewStateArcFiles::TmavArcReadViewStateArcFiles(TmavArcReadFilesSystem* reader, QObject* parent)
    : TmavArcViewCustomDataSource(parent), Reader(reader) {}

// Takes a sorted snapshot of the server's files, so it has to be called again when that list
// changes. Null empties the grid. Instance and archive pairs (2,1), (1,7), (1,3) come out as
// (1,3), (1,7), (2,1); files equal in both keep the server's order.
void TmavArcReadViewStateArcFiles::SetMaster(TmavArcReadFilesServer* server) {
  Master_ = server;
  // Rows by instance, then by archive number.
  Order_.clear();
  for (int i = 0; server && i < server->getCount(); ++i) Order_.push_back(server->Get(i));
  std::stable_sort(Order_.begin(), Order_.end(), [](const auto* a, const auto* b) {
    return a->InstN != b->InstN ? a->InstN < b->InstN : a->NArc < b->NArc;
  });
  DataChanged();
}

int TmavArcReadViewStateArcFiles::GetRecordCount() const { return static_cast<int>(Order_.size()); }

QVariant TmavArcReadViewStateArcFiles::GetValue(int row, int tag, int) const {
  // With no master there is nothing to show, and a row from an outdated index yields an empty
  // value instead of reaching past Order_.
  if (!Master_ || row < 0 || row >= GetRecordCount()) return {};
  auto* arc = Order_[static_cast<size_t>(row)];
  switch (tag) {
    case 0: return QVariant::fromValue(arc);
    case 1: return static_cast<int>(arc->GetRead());
    case 2: return Q(arc->FileName());
    case 3: return QString("Версия %1").arg(arc->Version);
    case 4: return "Создан: " + Time(arc->TimeCreate);
    case 5: return QString("Экз. №%1").arg(arc->InstN);
    case 6: return QString("Архив №%1").arg(arc->NArc);
    case 7: return Q(arc->GetName());
    case 8: {
      // No step count means no division is possible: the bar then shows 0 before any progress and
      // 100 after it.
      if (arc->ProgressSteps == 0) return arc->Progress > 0 ? 100 : 0;
      // Widened to 64 bits before multiplying so that a large count can't overflow, and capped
      // should progress pass the step count. 3 of 8 steps give 300 / 8 = 37.
      return static_cast<int>(std::min<uint64_t>(100, uint64_t{arc->Progress} * 100 / arc->ProgressSteps));
    }
    default: return {};
  }
}

QVariant TmavArcReadViewStateArcFiles::data(const QModelIndex& index, int role) const {
  if (index.isValid() && GetTagID(index.column()) == 1) {
    if (role == Qt::DecorationRole) return MarkIcon(GetValue(index.row(), 1, index.column()).toInt());
    if (role == Qt::DisplayRole) return {};
  }
  return TmavArcViewCustomDataSource::data(index, role);
}

TmavArcReadViewErrors::TmavArcReadViewErrors(TmavArcReadFilesSystem* reader, QObject* parent)
    : TmavArcViewCustomDataSource(parent), Reader(reader) {}

int TmavArcReadViewErrors::GetRecordCount() const { return Reader->MessageCount(); }

QVariant TmavArcReadViewErrors::GetValue(int row, int tag, int) const {
  if (row < 0 || row >= Reader->MessageCount()) return {};
  const auto& message = Reader->Message(row);
  switch (tag) {
    // A pointer rather than a copy, so it must not be kept once the messages are cleared.
    case 0: return QVariant::fromValue(&message);
    case 1: return static_cast<int>(message.Kind);
    case 2: return message.La;
    case 3: return QString("№%1  %2").arg(message.NArc).arg(Q(message.ArcName));
    case 4: return message.InstN;
    case 5: return Q(message.Text);
    case 6: return Time(message.Time);
    default: return {};
  }
}

QVariant TmavArcReadViewErrors::data(const QModelIndex& index, int role) const {
  if (index.isValid() && GetTagID(index.column()) == 1) {
    // Kind 0 gets the critical image and every other kind the warning one.
    if (role == Qt::DecorationRole)
      return QApplication::style()->standardIcon(GetValue(index.row(), 1, index.column()).toInt() == 0
                                                     ? QStyle::SP_MessageBoxCritical
                                                     : QStyle::SP_MessageBoxWarning);
    if (role == Qt::DisplayRole) return {};
  }
  return TmavArcViewCustomDataSource::data(index, role);
}

// ---------------------------------------------------------------------------------------------
// The window

TfrmFilesArc::TfrmFilesArc(TmavArcReadSystemStd* family, TmavArcIBStorage* storage, QWidget* mainWindow)
    : QWidget(nullptr, Qt::Window),
      Reader_(std::make_unique<TmavArcReadFilesSystem>(family, storage)),
      MainWindow_(mainWindow) {
  // The window has no parent to delete it, even though a main window is passed in; closeEvent and
  // ReadArchives arrange its deletion.
  setObjectName("frmFilesArc");
  setWindowTitle("Чтение файловых архивов");
  resize(900, 600);

  ServerSource_ = new TmavArcReadViewStateServerFiles(Reader_.get(), this);
  // Each entry starts with a caption and a tag, the number GetValue switches on. The column of tag
  // 0 carries the row's object and has to stay in the list although it has no caption.
  ServerSource_->SetColumns({{"", 0, false}, {"", 1, true, 28}, {"Контроллер", 2}, {"", 3}});
  FileSource_ = new TmavArcReadViewStateArcFiles(Reader_.get(), this);
  FileSource_->SetColumns({{"", 0, false},
                           {"", 1, true, 28},
                           {"Файл", 2},
                           {"Версия", 3},
                           {"Создан", 4},
                           {"Экземпляр", 5},
                           {"Архив", 6},
                           {"", 7, true, 220},
                           {"", 8, true, 120}});
  ErrorSource_ = new TmavArcReadViewErrors(Reader_.get(), this);
  ErrorSource_->SetColumns({{"", 0, false},
                            {"", 1, true, 28},
                            {"Контроллер", 2},
                            {"Архив", 3, true, 220},
                            {"Экземпляр", 4},
                            {"Сообщение", 5, true, 360},
                            {"Дата и время", 6}});

  auto* layout = new QVBoxLayout(this);
  auto* toolbar = new QToolBar(this);
  layout->addWidget(toolbar);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(new QLabel("Путь к архивным файлам:", this));
  edtPathFilesArc = new QLineEdit(this);
  edtPathFilesArc->setObjectName("edtPathFilesArc");
  pathRow->addWidget(edtPathFilesArc, 1);
  auto* browse = new QToolButton(this);
  browse->setText("...");
  pathRow->addWidget(browse);
  layout->addLayout(pathRow);

  Splitter_ = new QSplitter(Qt::Vertical, this);
  auto* grids = new QSplitter(Qt::Horizontal, Splitter_);
  tvReadStateServerFiles = new TmavGridView(grids);
  tvReadStateServerFiles->setObjectName("tvReadStateServerFiles");
  tvReadStateServerFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvReadStateServerFiles->SetDataSource(ServerSource_);
  // Asks for the column by tag, so the column list can be reordered without touching this call.
  tvReadStateServerFiles->sortByColumn(ServerSource_->ColumnOfTag(2), Qt::AscendingOrder);
  tvReadStateArcFiles = new TmavGridView(grids);
  tvReadStateArcFiles->setObjectName("tvReadStateArcFiles");
  tvReadStateArcFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvReadStateArcFiles->SetDataSource(FileSource_);
  tvReadStateArcFiles->horizontalHeader()->hide();
  // The view doesn't take ownership of a delegate, so the grid is made its parent to have it
  // deleted along with it.
  tvReadStateArcFiles->setItemDelegateForColumn(FileSource_->ColumnOfTag(8), new ProgressDelegate(tvReadStateArcFiles));
  grids->setStretchFactor(1, 3);

  pErrors = new QWidget(Splitter_);
  pErrors->setObjectName("pErrors");
  auto* errorsLayout = new QVBoxLayout(pErrors);
  errorsLayout->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QHBoxLayout;
  pErrorsCaption = new QLabel("Ошибки и предупреждения", pErrors);
  caption->addWidget(pErrorsCaption, 1);
  auto* closeErrors = new QToolButton(pErrors);
  caption->addWidget(closeErrors);
  errorsLayout->addLayout(caption);
  tvErrors = new TmavGridView(pErrors);
  tvErrors->setObjectName("tvErrors");
  tvErrors->SetDataSource(ErrorSource_);
  errorsLayout->addWidget(tvErrors);
  // Stays hidden until the errors timer fires for the first message.
  pErrors->hide();
  layout->addWidget(Splitter_, 1);

  // Makes an action owned by the window; an empty hint falls back to the text as the tooltip.
  auto action = [&](const char* name, const QString& text, const QString& hint) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    a->setToolTip(hint.isEmpty() ? text : hint);
    return a;
  };
  aShowMainForm = action("aShowMainForm", "Главное окно", "Перейти в главное окно");
  aShowMainForm->setShortcut(QKeySequence(Qt::Key_F10));
  aExpandAll = action("aExpandAll", "Раскрыть все узлы", "");
  aCollapseAll = action("aCollapseAll", "Закрыть все узлы", "");
  aSelectAll = action("aSelectAll", "Выбрать все сервера", "");
  aMarkStartedRead = action("aMarkStartedRead", "Пометить запущенным", "");
  // The toolbar button shows this shorter-lived wording, while the action's own text stays in the
  // tooltip.
  aMarkStartedRead->setIconText("Запускать вычитывание");
  aMarkStopedRead = action("aMarkStopedRead", "Пометить незапущенным", "");
  aReadStartedArc = action("aReadStartedArc", "Прочитать запущенные", "Прочитать помеченные к запуску");
  aReadAllArc = action("aReadAllArc", "Прочитать все архивы", "");
  aClose = action("aClose", "Закрыть", "Закрыть окно");
  aCloseErrors = action("aCloseErrors", "Закрыть", "");
  // The button was created with the panel, but can be given its action, and with it a caption,
  // only now that the action exists.
  closeErrors->setDefaultAction(aCloseErrors);
  toolbar->addAction(aShowMainForm);
  toolbar->addSeparator();
  toolbar->addActions({aExpandAll, aCollapseAll, aSelectAll});
  toolbar->addSeparator();
  toolbar->addActions({aMarkStartedRead, aMarkStopedRead});
  toolbar->addSeparator();
  toolbar->addAction(aReadStartedArc);
  toolbar->addAction(aReadAllArc);
  toolbar->addSeparator();
  toolbar->addAction(aClose);

  connect(aShowMainForm, &QAction::triggered, this, [this] {
    if (MainWindow_) {
      MainWindow_->show();
      MainWindow_->raise();
      MainWindow_->activateWindow();
    }
  });
  // The files of the focused controller stand for its detail rows.
  connect(aExpandAll, &QAction::triggered, this, [this] { tvReadStateArcFiles->show(); });
  connect(aCollapseAll, &QAction::triggered, this, [this] { tvReadStateArcFiles->hide(); });
  // The focus moves first so that a following MarkSelected applies to the controllers, not to
  // files selected earlier.
  connect(aSelectAll, &QAction::triggered, this, [this] {
    tvReadStateServerFiles->setFocus();
    tvReadStateServerFiles->selectAll();
  });
  connect(aMarkStartedRead, &QAction::triggered, this, [this] { MarkSelected(true); });
  connect(aMarkStopedRead, &QAction::triggered, this, [this] { MarkSelected(false); });
  connect(aReadStartedArc, &QAction::triggered, this, [this] { ReadArchives(true); });
  connect(aReadAllArc, &QAction::triggered, this, [this] { ReadArchives(false); });
  connect(aClose, &QAction::triggered, this, &QWidget::close);
  // Closing the panel also discards the messages, so the next one opens it with a fresh list.
  connect(aCloseErrors, &QAction::triggered, this, [this] {
    pErrors->hide();
    Reader_->ClearMessages();
    ErrorSource_->DataChanged();
  });
  // This signal comes on Enter and again when the field loses focus; PathEdited drops the repeat
  // for an unchanged path.
  connect(edtPathFilesArc, &QLineEdit::editingFinished, this, &TfrmFilesArc::PathEdited);
  connect(browse, &QToolButton::clicked, this, &TfrmFilesArc::ChooseFolder);
  // Has to follow SetDataSource, because a Qt view gets a new selection model when its model is
  // set and a connection to the earlier one would go silent.
  connect(tvReadStateServerFiles->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { BindDetail(); });
  // The errors panel's caption shows whether the focus lies inside it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Remembers which grid was focused last. Focus on any other widget leaves the value alone, so
    // it survives a move to the toolbar or the path field.
    if (now == tvReadStateArcFiles) FilesFocused_ = true;
    if (now == tvReadStateServerFiles) FilesFocused_ = false;
    const bool inside = now && pErrors->isAncestorOf(now);
    pErrorsCaption->setStyleSheet(inside ? "color: navy;" : "color: grey;");
  });

  // Gathers a burst of messages into one refresh of the grid, 200 ms after the first of them.
  ErrorsTimer_ = new QTimer(this);
  ErrorsTimer_->setSingleShot(true);
  ErrorsTimer_->setInterval(200);
  connect(ErrorsTimer_, &QTimer::timeout, this, [this] {
    ErrorSource_->DataChanged();
    pErrors->show();
  });

  // Set before the first scan below, so notices from that scan already reach the window, and after
  // the grids and timer that the handlers use.
  Reader_->OnChangeState = [this](bool list, bool deferred) { OnChangeState(list, deferred); };
  Reader_->OnChangeMessages = [this](bool list, bool deferred) { OnChangeMessages(list, deferred); };

  // Scans at once, so it must stay last: PathEdited needs the sources, the grids and the reader in
  // place.
  SetPath(ReadConfig().PathFilesArc);
}

TfrmFilesArc::~TfrmFilesArc() {
  // The reader's files close with it; its notices must not reach a window being torn down.
  Reader_->OnChangeState = nullptr;
  Reader_->OnChangeMessages = nullptr;
  // Nor the focus moves while its children go.
  disconnect(qApp, nullptr, this, nullptr);
  // After a close the slot may already belong to a newer window, which must not be forgotten here.
  if (Instance() == this) Instance() = nullptr;
}

// setText doesn't emit editingFinished, so the scan has to be started by hand.
void TfrmFilesArc::SetPath(const QString& path) {
  edtPathFilesArc->setText(path);
  PathEdited();
}

void TfrmFilesArc::PathEdited() {
  // A scan would free the files a read is using.
  if (InRead_) return;
  const QString path = edtPathFilesArc->text();
  // The same path is scanned again only if nothing was found before, which lets the user retry
  // after a failed scan or an empty folder.
  if (path == ScannedPath_ && Reader_->getCount() > 0) return;
  ScannedPath_ = path;
  // Changes the settings in memory only; closeEvent writes them out.
  ReadConfig().PathFilesArc = path;
  try {
    Reader_->LoadPath(path.toStdString());
  } catch (const std::exception& e) {
    mav::ShowMessage(e.what(), mav::ApplicationTitle(), mav::MessageKind::Error);
  }
  // Runs after a failed scan too, so the grids show whatever list the reader now has.
  ServerSource_->DataChanged();
  BindDetail();
}

void TfrmFilesArc::ChooseFolder() {
  // SetReadActions doesn't disable the browse button, so a click during a read is stopped here.
  if (InRead_) return;
  const QString start = edtPathFilesArc->text().isEmpty() ? QDir::homePath() : edtPathFilesArc->text();
  const QString chosen = QFileDialog::getExistingDirectory(this, "Выбор папки расположения файловых архивов.", start,
                                                           QFileDialog::ShowDirsOnly);
  // An empty result means the dialog was cancelled; the current path then stays.
  if (!chosen.isEmpty()) SetPath(chosen);
}

// Gives the file grid the controller of the current row, or the reader's first one when no row is
// current, or none when the list is empty.
void TfrmFilesArc::BindDetail() {
  const auto current = tvReadStateServerFiles->currentIndex();
  std::vector<int> rows = tvReadStateServerFiles->SelectedSourceRows();
  TmavArcReadFilesServer* server = nullptr;
  if (current.isValid()) {
    // The current row through the sorting proxy.
    const auto* proxy = tvReadStateServerFiles->model();
    // The current index counts rows as sorted on screen, so it can't be used on the reader's list
    // directly. Screen row 0 may be the reader's row 4; the object is taken from the tag 0 cell
    // instead.
    const QVariant key = proxy->data(proxy->index(current.row(), ServerSource_->ColumnOfTag(0)), Qt::EditRole);
    server = key.value<TmavArcReadFilesServer*>();
  }
  if (!server && Reader_->getCount() > 0) server = Reader_->Get(0);
  // Binding resets the grid, so it is skipped when the same controller stays current. Without a
  // controller it always runs and clears the rows.
  if (FileSource_->Master() != server || !server) FileSource_->SetMaster(server);
}

// Redraws the visible cells without resetting the models; enough when values change but the rows
// stay the same.
void TfrmFilesArc::Repaint() {
  tvReadStateServerFiles->viewport()->update();
  tvReadStateArcFiles->viewport()->update();
}

void TfrmFilesArc::OnChangeState(bool listChanged, bool) {
  // A changed list makes the file rows' pointers stale. Dropping the master first forces
  // BindDetail to bind again, even if a new server happens to have the old one's address. This
  // path returns without processing events.
  if (listChanged) {
    ServerSource_->DataChanged();
    FileSource_->SetMaster(nullptr);
    BindDetail();
    return;
  }
  // Only queues the painting; the event processing below carries it out, since the main loop
  // doesn't get its turn until the read ends.
  Repaint();
  // Keeps the window alive during a read; a close request gets through here.
  QCoreApplication::processEvents();
}

void TfrmFilesArc::OnChangeMessages(bool, bool) {
  // A running timer is not restarted, otherwise a steady flow of messages could put off the panel
  // for as long as it lasts.
  if (!ErrorsTimer_->isActive()) ErrorsTimer_->start();
}

void TfrmFilesArc::MarkSelected(bool value) {
  // Files are marked when their grid has the focus, or had it last and the controllers' grid
  // doesn't have it now. In all other cases the selected controllers are marked.
  if (tvReadStateArcFiles->hasFocus() || (FilesFocused_ && !tvReadStateServerFiles->hasFocus())) {
    for (auto* arc : tvReadStateArcFiles->SelectedObjects<TmavArcReadFilesArc>()) arc->SetRead(value);
  } else {
    for (auto* server : tvReadStateServerFiles->SelectedObjects<TmavArcReadFilesServer>()) server->SetRead(value);
  }
  Repaint();
}

// Closing stays enabled during a read, as it is the way to stop one from this window.
void TfrmFilesArc::SetReadActions(bool enabled) {
  for (auto* a : {aReadStartedArc, aReadAllArc, aMarkStartedRead, aMarkStopedRead}) a->setEnabled(enabled);
  // A new scan would free the files being read.
  edtPathFilesArc->setEnabled(enabled);
}

void TfrmFilesArc::ReadArchives(bool onlyMarked) {
  // Events are processed during a read, so this can be entered again before the first call
  // returns.
  if (InRead_) return;
  if (onlyMarked && !Reader_->IsAnyMarked()) {
    mav::ShowMessage("Нет архивов помеченных для запуска. Отметьте архивы для запуска и повторите попытку.",
                     mav::ApplicationTitle(), mav::MessageKind::Warning);
    return;
  }
  SetReadActions(false);
  InRead_ = true;
  // Stays false when ReadFiles throws, so an error is not followed by the message of success.
  bool ran = false;
  try {
    ran = Reader_->ReadFiles(onlyMarked);
  } catch (const std::exception& e) {
    // A window already closed by the user raises no more message boxes.
    if (!ClosePending_) mav::ShowMessage(e.what(), mav::ApplicationTitle(), mav::MessageKind::Error);
  }
  // Reached after an exception as well, because the handler above swallows it; otherwise scans and
  // reads would stay blocked.
  InRead_ = false;
  SetReadActions(true);
  // The window was closed during the read and is hidden by now. Deletion was left to this point,
  // and nothing further may be shown.
  if (ClosePending_) {
    deleteLater();
    return;
  }
  Repaint();
  if (ran) mav::ShowMessage("Чтение файловых архивов успешно завершено", mav::ApplicationTitle(), mav::MessageKind::Information);
}

void TfrmFilesArc::closeEvent(QCloseEvent* event) {
  // The first close has done all the work and deletion is already pending, so a repeated one is
  // just accepted.
  if (ClosePending_) {
    event->accept();
    return;
  }
  // Asks only while a read is running; any answer but yes keeps the window open and the read
  // going.
  if (Reader_->Reading) {
    mav::NotifyMessage question;
    question.text = "Чтение файловых архивов будет остановлено. Продолжить?";
    question.caption = mav::ApplicationTitle();
    question.kind = mav::MessageKind::Warning;
    question.buttons = mav::MB_YESNO;
    question.owner = this;
    if (mav::ShowMessage(question) != mav::IDYES) {
      event->ignore();
      return;
    }
  }
  // Clearing this flag is all that is done here to stop a read. ReadFiles still has to return by
  // itself, which ReadArchives waits for.
  Reader_->Reading = false;
  try {
    ReadConfig().Write();
  } catch (const std::exception&) {
    // The settings stay as they were; closing goes on.
  }
  event->accept();
  // Gives up the slot at once, so a request to show the form while this one waits for its read
  // creates a new window instead of reviving the hidden one.
  if (Instance() == this) Instance() = nullptr;
  // A read on the stack returns first; the window goes after it.
  if (InRead_) {
    ClosePending_ = true;
    hide();
  } else {
    deleteLater();
  }
}

// Shows the existing window or creates one. With a window already open, storage, family and
// mainWindow are ignored and it keeps those it was created with.
TfrmFilesArc* mavArcShowFilesArcForm(TmavArcIBStorage* storage, TmavArcReadSystemStd* family, QWidget* mainWindow) {
  auto& form = Instance();
  if (!form) form = new TfrmFilesArc(family, storage, mainWindow);
  form->show();
  form->raise();
  form->activateWindow();
  return form;
}

// Null when no window is open, and also while a closed one is still waiting for its read to
// return.
TfrmFilesArc* mavArcFilesArcForm() { return Instance(); }

}  // namespace mavArc
