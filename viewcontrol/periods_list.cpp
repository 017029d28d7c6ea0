/*
 * Presents a storage's archives as a tree grouped by period text and hands the period chosen there
 * back to the caller. The data source numbers the archives of two storage lists as one run of rows
 * and answers for each cell by tag. The list widget copies those answers into a standard item
 * model, so a change in the storage shows only after DataChanged() runs again. On OK the period
 * text kept in the current row goes to the storage for parsing, the results are written through
 * the caller's pointers, and the callback follows. A small modal about box stands apart from this.
 */
#include "periods_list.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/type_arc_book.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The period text a tree row stands for (group rows and archive rows alike).
constexpr int RolePeriodText = Qt::UserRole + 1;

// Columns of the list.
enum { cpArc, cTypeArc, cName, cPeriod, ColumnCount };
// The tree's columns in the list's terms: the first shown one first, so that a group row's text,
// spanning the row from the tree's first column, is seen; the handle last.
constexpr int kTreeColumns[ColumnCount] = {cTypeArc, cName, cPeriod, cpArc};

}  // namespace

// The columns must stay in the order of the cp... enumeration, because the tree looks them up by
// that index. The handle column is hidden, and so is the period column, whose text already heads
// each group.
TmavPeriodsDS::TmavPeriodsDS(TmavArcIBStorage* storage, QObject* parent)
    : TmavArcViewCustomDataSource(parent), Storage(storage) {
  SetColumns({{QString(), 0, false, 0}, {QStringLiteral("Тип архива"), 1, true, 134},
              {QStringLiteral("Имя архива"), 2, true, 290}, {QStringLiteral("Период данных"), 3, false, 281}});
}

TmavPeriodsDS::~TmavPeriodsDS() = default;

// A list the storage does not have counts as empty, as ArcAt() also assumes; the two must agree on
// the numbering of rows.
int TmavPeriodsDS::GetRecordCount() const {
  if (!Storage) return 0;
  TmavArcListNoPeriodicArc* noPeriodic = Storage->getListNoPeriodicArc();
  TmavArcListPeriodicArc* periodic = Storage->getListPeriodicArc();
  return (noPeriodic ? noPeriodic->getCount() : 0) + (periodic ? periodic->getCount() : 0);
}

// Rows run through the non-periodic list first and the rest is shifted into the periodic one. With
// 3 non-periodic and 2 periodic archives, row 4 gives periodic item 1, while row 5 gives null
// because 5 - 3 is not below 2.
TmavArcBase* TmavPeriodsDS::ArcAt(int row) const {
  if (!Storage || row < 0) return nullptr;
  TmavArcListNoPeriodicArc* noPeriodic = Storage->getListNoPeriodicArc();
  const int count = noPeriodic ? noPeriodic->getCount() : 0;
  if (row < count) return noPeriodic->Get(row);
  TmavArcListPeriodicArc* periodic = Storage->getListPeriodicArc();
  if (!periodic || row - count >= periodic->getCount()) return nullptr;
  return periodic->Get(row - count);
}

// Destroys the registrations. They are keyed by the archive's address, so an entry kept past a
// list change could be matched to a different archive later placed at that address.
void TmavPeriodsDS::ForgetHandles() { Handles.clear(); }

QVariant TmavPeriodsDS::GetValue(int row, int tag, int column) const {
  TmavArcBase* arc = ArcAt(row);
  if (!arc) return {};
  switch (tag) {
    case 0: {
      // The registration is made on the first request and kept in the mutable map, so repeated
      // requests for an archive return the same handle until ForgetHandles().
      auto& registration = Handles[arc];
      if (!registration) registration = std::make_unique<mav::com::HandleRegistration>(arc, HandleKindArchive);
      return registration->Handle();
    }
    case 1: {
      TmavArcTypeArc* type = arc->get_TypeArc();
      return type ? Text(type->NameType) : QString();
    }
    case 2: return Text(arc->Name);
    case 3: return Text(arc->getStrPeriod());
    default: return {};
  }
}

// The storage and the two result pointers are kept as given and not owned, so they must stay valid
// as long as the widget can be confirmed. The first filling comes last because it needs the model,
// the view and the data source in place.
TfrmListArcPeriods::TfrmListArcPeriods(TmavArcIBStorage* storage, TCallback callback, void* userData,
                                       TmavArcEnumTypePeriod* typePeriod, int* period, QWidget* parent)
    : QWidget(parent),
      Storage(storage),
      Callback(std::move(callback)),
      UserData(userData),
      TypePeriod(typePeriod),
      Period(period),
      DataSource(std::make_unique<TmavPeriodsDS>(storage)) {
  setObjectName("frmListArcPeriods");
  setWindowTitle(QStringLiteral("Периоды архивных данных"));

  pBackground = new QWidget(this);
  pBackground->setObjectName("pBackground");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pBackground);

  gReriods = new QTreeView(pBackground);
  gReriods->setObjectName("gReriods");
  vPeriods = new QStandardItemModel(this);
  vPeriods->setObjectName("vPeriods");
  gReriods->setModel(vPeriods);
  gReriods->setSelectionBehavior(QAbstractItemView::SelectRows);
  gReriods->setSelectionMode(QAbstractItemView::SingleSelection);
  gReriods->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gReriods->setSortingEnabled(false);
  gReriods->setItemsExpandable(true);
  // The name column stretches (set with the columns), not the last, hidden one.
  gReriods->header()->setStretchLastSection(false);
  QPalette palette = gReriods->palette();
  palette.setColor(QPalette::Base, QColor(0xC0, 0xDC, 0xC0));  // clMoneyGreen
  gReriods->setPalette(palette);
  // The index passed by the signal is not used: the click has already made its row current, and
  // that is what the handler reads.
  connect(gReriods, &QTreeView::doubleClicked, this, [this] { vPeriodsDblClick(); });

  Panel2 = new QWidget(pBackground);
  Panel2->setObjectName("Panel2");
  btnOK = new QPushButton(QStringLiteral("OK"), Panel2);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), Panel2);
  btnCancel->setObjectName("btnCancel");
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  auto* buttons = new QHBoxLayout(Panel2);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);

  auto* layout = new QVBoxLayout(pBackground);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(gReriods);
  layout->addWidget(Panel2);
  resize(560, 320);
  DataChanged();
}

TfrmListArcPeriods::~TfrmListArcPeriods() = default;

// Rebuilds the whole tree from the source. Handles are dropped first, and the filling below
// registers them again, since it asks for tag 0 of each archive. Clearing the model also removes
// its headers, so captions, hidden columns, widths and spans are all set anew.
void TfrmListArcPeriods::DataChanged() {
  DataSource->ForgetHandles();
  DataSource->DataChanged();
  vPeriods->clear();
  vPeriods->setColumnCount(ColumnCount);
  const auto& columns = DataSource->Columns();
  for (int m = 0; m < ColumnCount; ++m) vPeriods->setHeaderData(m, Qt::Horizontal, columns[kTreeColumns[m]].Caption);

  // Group rows by period text, descending; the archives keep the source's order inside a group.
  std::vector<QString> periods;
  const int count = DataSource->GetRecordCount();
  for (int row = 0; row < count; ++row) {
    const QString text = DataSource->GetValue(row, 3, cPeriod).toString();
    if (std::find(periods.begin(), periods.end(), text) == periods.end()) periods.push_back(text);
  }
  // The order is that of the texts, not of dates or numbers: a text starting with "9" comes ahead
  // of one starting with "10".
  std::sort(periods.begin(), periods.end(), [](const QString& a, const QString& b) { return b < a; });
  for (const QString& period : periods) {
    auto* group = new QStandardItem(QStringLiteral("Период данных : ") + period);
    // The bare period text is stored beside the caption, because the caption carries a prefix that
    // is not part of the text to be parsed.
    group->setData(period, RolePeriodText);
    QList<QStandardItem*> groupRow{group};
    for (int m = 1; m < ColumnCount; ++m) groupRow << new QStandardItem();
    vPeriods->appendRow(groupRow);
    for (int row = 0; row < count; ++row) {
      if (DataSource->GetValue(row, 3, cPeriod).toString() != period) continue;
      QList<QStandardItem*> cells;
      for (int m = 0; m < ColumnCount; ++m) {
        const int c = kTreeColumns[m];
        auto* cell = new QStandardItem(DataSource->GetValue(row, columns[c].Tag, c).toString());
        // Archive cells carry the same text as their group row, so btnOKClick() needs no check of
        // which kind of row is current.
        cell->setData(period, RolePeriodText);
        cells << cell;
      }
      group->appendRow(cells);
    }
  }
  for (int m = 0; m < ColumnCount; ++m) {
    const auto& column = columns[kTreeColumns[m]];
    gReriods->setColumnHidden(m, !column.Visible);
    if (column.Width > 0) gReriods->setColumnWidth(m, column.Width);
  }
  // Spans are set by row number, so this has to follow the filling of the model.
  for (int i = 0; i < vPeriods->rowCount(); ++i) gReriods->setFirstColumnSpanned(i, QModelIndex(), true);
  gReriods->expandAll();
  // The kind column shows its longest name; the name column takes the rest of the width.
  gReriods->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  // The configured width acts as a minimum: with 134 set, contents needing 90 leave the column at
  // 134, while contents needing 200 widen it to 200.
  const int width = gReriods->columnWidth(0);
  gReriods->resizeColumnToContents(0);
  if (gReriods->columnWidth(0) < width) gReriods->setColumnWidth(0, width);
}

// Does nothing without a current row or a storage. Parsing goes into local variables, so a text
// the storage rejects leaves the caller's values untouched and makes no callback.
void TfrmListArcPeriods::btnOKClick() {
  const QModelIndex current = gReriods->selectionModel() ? gReriods->selectionModel()->currentIndex() : QModelIndex();
  if (!current.isValid() || !Storage) return;
  // The current cell may be in any column; column 0 is read because group rows have the period
  // text only there.
  const QString text = current.sibling(current.row(), 0).data(RolePeriodText).toString();
  TmavArcEnumTypePeriod type = tpNone;
  int period = 0;
  if (!Storage->GetPeriodOverStrPeriod(text.toStdString(), type, period)) return;
  if (TypePeriod) *TypePeriod = type;
  if (Period) *Period = period;
  // Called last, so that the callback already finds both results written. Either result pointer
  // may be null, and so may the callback.
  if (Callback) Callback(UserData);
}

void TfrmListArcPeriods::vPeriodsDblClick() { btnOKClick(); }

TmavArcViewAbout::TmavArcViewAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("mavArcViewAbout");
  setWindowTitle(QStringLiteral("About"));
  // CustomizeWindowHint switches off the default title bar hints, so just those listed here
  // appear.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  CtlImage = new QToolButton(this);
  CtlImage->setObjectName("CtlImage");
  CtlImage->setAutoRaise(true);
  CtlImage->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  CtlImage->setIconSize(QSize(32, 32));
  NameLbl = new QLabel(QStringLiteral("mavArcView"), this);
  NameLbl->setObjectName("NameLbl");
  QFont bold = NameLbl->font();
  bold.setBold(true);
  NameLbl->setFont(bold);
  DescLbl = new QLabel(QStringLiteral("Description"), this);
  DescLbl->setObjectName("DescLbl");
  OkBtn = new QPushButton(QStringLiteral("OK"), this);
  OkBtn->setObjectName("OkBtn");
  OkBtn->setDefault(true);
  // Closing from the title bar ends in reject(), which also gives 1, so the result does not tell
  // how the box was closed.
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(1); });

  auto* texts = new QVBoxLayout;
  texts->addWidget(NameLbl);
  texts->addWidget(DescLbl);
  auto* top = new QHBoxLayout;
  top->addWidget(CtlImage);
  top->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(OkBtn, 0, Qt::AlignHCenter);
  // Measured after the layout is filled, so that the hint covers all the widgets; 260 by 120 is
  // the least size.
  setFixedSize(sizeHint().expandedTo(QSize(260, 120)));
}

void mavArcViewAboutBox() {
  TmavArcViewAbout about(nullptr);
  about.exec();
}

}  // namespace mavArc
