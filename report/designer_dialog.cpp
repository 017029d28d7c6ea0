/*
 * Edits a report template in a dialog built around a working copy, edited_, taken from the report.
 * The structure tree mirrors edited_: its nodes carry page, band and object indices, and the
 * selection helpers turn these back into pointers for the property form. Each change goes into
 * edited_ first and is followed by Rebuild, so that the indices match again. Form values reach
 * edited_ only through ApplyEdits, and the report gets the copy on saving and on closing.
 */
#include "designer_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialog_hook.h"
#include "platform/notifier.h"

namespace mav::report {
namespace {

// Item data: page index, band index, object index (-1 where not applicable).
constexpr int kPageRole = Qt::UserRole;
constexpr int kBandRole = Qt::UserRole + 1;
constexpr int kObjectRole = Qt::UserRole + 2;

const QString kFilter = QStringLiteral("Шаблоны отчетов (*.fr3);;Все файлы (*)");

// Joins the parts that are present: a band named "Main" over the dataset "Trends" reads as the
// kind's name followed by ": Main [Trends]", and a band with neither shows the kind alone.
QString BandCaption(const ReportBand& band) {
  QString caption = BandKindName(band.kind);
  if (!band.name.isEmpty()) caption += QStringLiteral(": ") + band.name;
  if (!band.dataset.isEmpty()) caption += QStringLiteral(" [") + band.dataset + u']';
  return caption;
}

// The box clamps to its range and rounds to its one decimal, so 12.34 put in by ShowSelected is
// read back as 12.3 by ApplyEdits.
QDoubleSpinBox* MmBox(QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(0, 2000);
  box->setDecimals(1);
  box->setSuffix(QStringLiteral(" мм"));
  return box;
}

}  // namespace

// The working copy and file name are taken before any widget exists; the trees are filled last,
// because Rebuild ends in ShowSelected, which touches every property widget.
DesignerDialog::DesignerDialog(Report& report, QWidget* parent)
    : QDialog(parent), report_(report), edited_(report.Template()), fileName_(report.FileName()) {
  setObjectName(QStringLiteral("reportDesigner"));
  setWindowTitle(QStringLiteral("Дизайнер отчета"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  layout->addLayout(bar);
  auto button = [&](const QString& text, auto slot) {
    auto* b = new QPushButton(text, this);
    // Push buttons in a QDialog are auto-default, so without this Enter in a property field would
    // press one of them.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    bar->addWidget(b);
    return b;
  };
  button(QStringLiteral("Открыть..."), [this] {
    const QString name = AskFileName(this, QStringLiteral("Открыть шаблон"), report_.DesignerOpenDir(), kFilter, false);
    if (!name.isEmpty() && !Open(name)) {
      NotifyMessage message{QStringLiteral("Файл \"%1\" не является шаблоном отчета").arg(name).toStdString(),
                            ApplicationTitle(), MessageKind::Error, MB_OK, this};
      ShowMessage(message);
    }
  });
  button(QStringLiteral("Сохранить"), [this] { Save(); });
  button(QStringLiteral("Сохранить как..."), [this] {
    const QString name = AskFileName(this, QStringLiteral("Сохранить шаблон"), report_.DesignerOpenDir(), kFilter, true);
    if (!name.isEmpty()) SaveAs(name);
  });
  bar->addSpacing(12);
  auto* addBand = new QComboBox(this);
  addBand->addItem(QStringLiteral("Добавить бэнд..."));
  for (auto kind : {BandKind::ReportTitle, BandKind::PageHeader, BandKind::MasterData, BandKind::DataFooter,
                    BandKind::PageFooter, BandKind::ReportSummary})
    addBand->addItem(BandKindName(kind), static_cast<int>(kind));
  // activated comes from the user's choice alone, so returning to entry 0 does not call this
  // again. Entry 0 is the caption and adds nothing; the reset lets the same kind be chosen twice
  // in a row.
  connect(addBand, &QComboBox::activated, this, [this, addBand](int i) {
    if (i > 0) AddBand(static_cast<BandKind>(addBand->itemData(i).toInt()));
    addBand->setCurrentIndex(0);
  });
  bar->addWidget(addBand);
  button(QStringLiteral("Текст"), [this] { AddObject(ReportObject::Kind::Text); });
  button(QStringLiteral("Флажок"), [this] { AddObject(ReportObject::Kind::CheckBox); });
  button(QStringLiteral("Удалить"), [this] { DeleteSelected(); });
  bar->addStretch();
  button(QStringLiteral("Закрыть"), [this] { accept(); });

  auto* splitter = new QSplitter(this);
  layout->addWidget(splitter, 1);
  structure_ = new QTreeWidget(splitter);
  structure_->setObjectName(QStringLiteral("structureTree"));
  structure_->setHeaderLabel(QStringLiteral("Шаблон"));
  // Connected before the property widgets exist, which works because the tree stays empty until
  // Rebuild at the end of the constructor.
  connect(structure_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });

  auto* properties = new QWidget(splitter);
  auto* form = new QFormLayout(properties);
  name_ = new QLineEdit(properties);
  form->addRow(QStringLiteral("Имя"), name_);
  bandKind_ = new QComboBox(properties);
  for (auto kind : {BandKind::ReportTitle, BandKind::PageHeader, BandKind::MasterData, BandKind::DataFooter,
                    BandKind::PageFooter, BandKind::ReportSummary})
    bandKind_->addItem(BandKindName(kind), static_cast<int>(kind));
  form->addRow(QStringLiteral("Бэнд"), bandKind_);
  dataset_ = new QComboBox(properties);
  // Editable so that a band can show and keep a dataset name the report does not currently offer;
  // a fixed list could only select its own entries.
  dataset_->setEditable(true);
  form->addRow(QStringLiteral("Набор данных"), dataset_);
  left_ = MmBox(properties);
  top_ = MmBox(properties);
  width_ = MmBox(properties);
  height_ = MmBox(properties);
  form->addRow(QStringLiteral("Слева"), left_);
  form->addRow(QStringLiteral("Сверху"), top_);
  form->addRow(QStringLiteral("Ширина"), width_);
  form->addRow(QStringLiteral("Высота"), height_);
  text_ = new QPlainTextEdit(properties);
  form->addRow(QStringLiteral("Текст"), text_);
  format_ = new QComboBox(properties);
  // The order must follow the values of DisplayFormat::Kind: ShowSelected and ApplyEdits cast
  // between the kind and this index directly.
  format_->addItems({QStringLiteral("Нет"), QStringLiteral("Дата и время"), QStringLiteral("Число")});
  form->addRow(QStringLiteral("Формат"), format_);
  pattern_ = new QLineEdit(properties);
  form->addRow(QStringLiteral("Шаблон даты"), pattern_);
  decimals_ = new QSpinBox(properties);
  decimals_->setRange(0, 15);
  form->addRow(QStringLiteral("Знаков после запятой"), decimals_);
  auto* apply = new QPushButton(QStringLiteral("Применить"), properties);
  apply->setAutoDefault(false);
  connect(apply, &QPushButton::clicked, this, [this] { ApplyEdits(); });
  form->addRow(apply);

  data_ = new QTreeWidget(splitter);
  data_->setObjectName(QStringLiteral("dataTree"));
  data_->setHeaderLabel(QStringLiteral("Данные"));
  // Dataset nodes and the variables heading carry no expression, so a double click on them inserts
  // nothing. The inserted text replaces the selection in the editor and reaches the template only
  // with ApplyEdits.
  connect(data_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    const QString expression = item->data(0, Qt::UserRole).toString();
    if (!expression.isEmpty()) text_->insertPlainText(expression);
  });
  resize(1000, 650);
  FillData();
  Rebuild();
}

// Meant to run once, from the constructor: data_ is cleared first, but dataset_ is only added to,
// so a second call would list its names twice.
void DesignerDialog::FillData() {
  data_->clear();
  for (auto* dataset : report_.Datasets()) {
    auto* node = new QTreeWidgetItem(data_, {dataset->UserName()});
    node->setToolTip(0, dataset->Description());
    for (const auto& field : dataset->Fields()) {
      auto* f = new QTreeWidgetItem(node, {field});
      // The field "Value" of the dataset "Trends" gives [Trends."Value"]. Passing both names in
      // one arg call keeps a "%1" inside a name from being replaced in turn.
      f->setData(0, Qt::UserRole, QStringLiteral("[%1.\"%2\"]").arg(dataset->UserName(), field));
    }
    dataset_->addItem(dataset->UserName());
  }
  auto* variables = new QTreeWidgetItem(data_, {QStringLiteral("Переменные")});
  QStringList names = report_.VariableNames();
  // The report's own variables come first; the template's are added only where the name is not
  // there yet, so a shared name appears once.
  for (const auto& v : edited_.variables)
    if (!names.contains(v.name)) names << v.name;
  for (const auto& name : names) {
    auto* v = new QTreeWidgetItem(variables, {name});
    v->setData(0, Qt::UserRole, QStringLiteral("[%1]").arg(name));
  }
  data_->expandAll();
}

// Deletes all nodes and makes them anew from edited_, so item pointers taken before the call are
// dead. No node is current afterwards, and the closing ShowSelected disables the fields until one
// becomes current.
void DesignerDialog::Rebuild() {
  structure_->clear();
  for (size_t p = 0; p < edited_.pages.size(); ++p) {
    const auto& page = edited_.pages[p];
    auto* pageItem = new QTreeWidgetItem(structure_, {page.name.isEmpty() ? QStringLiteral("Страница %1").arg(p + 1) : page.name});
    pageItem->setData(0, kPageRole, static_cast<int>(p));
    pageItem->setData(0, kBandRole, -1);
    pageItem->setData(0, kObjectRole, -1);
    for (size_t b = 0; b < page.bands.size(); ++b) {
      auto* bandItem = new QTreeWidgetItem(pageItem, {BandCaption(page.bands[b])});
      bandItem->setData(0, kPageRole, static_cast<int>(p));
      bandItem->setData(0, kBandRole, static_cast<int>(b));
      bandItem->setData(0, kObjectRole, -1);
      for (size_t o = 0; o < page.bands[b].objects.size(); ++o) {
        const auto& object = page.bands[b].objects[o];
        const QString kind = object.kind == ReportObject::Kind::CheckBox ? QStringLiteral("Флажок") : QStringLiteral("Текст");
        auto* objectItem = new QTreeWidgetItem(bandItem, {QStringLiteral("%1 %2: %3").arg(kind, object.name, object.text)});
        objectItem->setData(0, kPageRole, static_cast<int>(p));
        objectItem->setData(0, kBandRole, static_cast<int>(b));
        objectItem->setData(0, kObjectRole, static_cast<int>(o));
      }
    }
  }
  structure_->expandAll();
  ShowSelected();
}

// Returns the band of the current node, also when that node is one of its objects, and null for a
// page. With no current node it falls back to the first page, so pageIndex is still filled; it
// stays untouched only when the tree is empty. The pointer leads into edited_ and must not be used
// after bands are added or erased.
ReportBand* DesignerDialog::SelectedBand(int* pageIndex) {
  auto* item = structure_->currentItem();
  if (!item && structure_->topLevelItemCount() > 0) item = structure_->topLevelItem(0);
  if (!item) return nullptr;
  const int p = item->data(0, kPageRole).toInt();
  const int b = item->data(0, kBandRole).toInt();
  if (pageIndex) *pageIndex = p;
  if (p < 0 || p >= static_cast<int>(edited_.pages.size())) return nullptr;
  auto& bands = edited_.pages[static_cast<size_t>(p)].bands;
  return b >= 0 && b < static_cast<int>(bands.size()) ? &bands[static_cast<size_t>(b)] : nullptr;
}

// The index is looked up within the band SelectedBand finds; page and band nodes carry -1 here and
// give null.
ReportObject* DesignerDialog::SelectedObject() {
  auto* item = structure_->currentItem();
  ReportBand* band = SelectedBand();
  if (!item || !band) return nullptr;
  const int o = item->data(0, kObjectRole).toInt();
  return o >= 0 && o < static_cast<int>(band->objects.size()) ? &band->objects[static_cast<size_t>(o)] : nullptr;
}

// filling_ turns ApplyEdits into a no-op while the fields are being set, so a half-filled form
// cannot be written back.
void DesignerDialog::ShowSelected() {
  filling_ = true;
  auto* item = structure_->currentItem();
  ReportBand* band = item ? SelectedBand() : nullptr;
  ReportObject* object = item ? SelectedObject() : nullptr;
  // An object node has a band too, so the band's own fields need both tests; height and name serve
  // either.
  bandKind_->setEnabled(band && !object);
  dataset_->setEnabled(band && !object);
  for (QWidget* w : std::initializer_list<QWidget*>{left_, top_, width_, text_, format_, pattern_, decimals_})
    w->setEnabled(object != nullptr);
  height_->setEnabled(band != nullptr);
  name_->setEnabled(band != nullptr);
  if (object) {
    name_->setText(object->name);
    left_->setValue(object->left);
    top_->setValue(object->top);
    width_->setValue(object->width);
    height_->setValue(object->height);
    text_->setPlainText(object->text);
    format_->setCurrentIndex(static_cast<int>(object->format.kind));
    pattern_->setText(object->format.pattern);
    decimals_->setValue(object->format.decimals);
  } else if (band) {
    name_->setText(band->name);
    bandKind_->setCurrentIndex(bandKind_->findData(static_cast<int>(band->kind)));
    dataset_->setCurrentText(band->dataset);
    height_->setValue(band->height);
  }
  filling_ = false;
}

void DesignerDialog::ApplyEdits() {
  if (filling_) return;
  // The object is tried first because SelectedBand also answers for an object node, and the edits
  // would otherwise land on its band.
  if (ReportObject* object = SelectedObject()) {
    object->name = name_->text();
    object->left = left_->value();
    object->top = top_->value();
    object->width = width_->value();
    object->height = height_->value();
    object->text = text_->toPlainText();
    object->format.kind = static_cast<DisplayFormat::Kind>(format_->currentIndex());
    object->format.pattern = pattern_->text();
    object->format.decimals = decimals_->value();
  } else if (ReportBand* band = SelectedBand()) {
    band->name = name_->text();
    band->kind = static_cast<BandKind>(bandKind_->currentData().toInt());
    // Only a master data band keeps a dataset; changing the kind to a page footer, say, clears it.
    band->dataset = band->kind == BandKind::MasterData ? dataset_->currentText() : QString();
    band->height = height_->value();
  } else {
    return;
  }
  // Read before Rebuild deletes the node. The current item exists here: without one both lookups
  // give null and the method has returned.
  const int p = structure_->currentItem()->data(0, kPageRole).toInt();
  const int b = structure_->currentItem()->data(0, kBandRole).toInt();
  const int o = structure_->currentItem()->data(0, kObjectRole).toInt();
  Rebuild();
  // Select the edited node again.
  for (QTreeWidgetItemIterator it(structure_); *it; ++it)
    if ((*it)->data(0, kPageRole).toInt() == p && (*it)->data(0, kBandRole).toInt() == b &&
        (*it)->data(0, kObjectRole).toInt() == o)
      structure_->setCurrentItem(*it);
}

// Appends to the page of the current node, or to the first page when none is current. A template
// without pages first gets the first page of a new template, so the clamp has a valid range.
void DesignerDialog::AddBand(BandKind kind) {
  int p = 0;
  SelectedBand(&p);
  if (edited_.pages.empty()) edited_.pages.push_back(NewReportTemplate().pages.front());
  p = std::clamp(p, 0, static_cast<int>(edited_.pages.size()) - 1);
  ReportBand band;
  band.kind = kind;
  // The number is the page's band count plus one: the fourth band gets 4.
  band.name = BandKindName(kind) + QString::number(edited_.pages[static_cast<size_t>(p)].bands.size() + 1);
  if (kind == BandKind::MasterData && !report_.Datasets().empty()) band.dataset = report_.Datasets().front()->UserName();
  edited_.pages[static_cast<size_t>(p)].bands.push_back(band);
  Rebuild();
}

// Needs a band, or one of its objects, as the current node; on a page it does nothing.
void DesignerDialog::AddObject(ReportObject::Kind kind) {
  ReportBand* band = SelectedBand();
  if (!band) return;
  ReportObject object;
  object.kind = kind;
  object.name = (kind == ReportObject::Kind::CheckBox ? QStringLiteral("CheckBox") : QStringLiteral("Memo")) +
                QString::number(band->objects.size() + 1);
  // A new object is no taller than its band, and a check box is then made square from that reduced
  // height.
  object.height = std::min(band->height, object.height);
  if (kind == ReportObject::Kind::CheckBox) object.width = object.height;
  // Places the object at the rightmost edge in use: with objects at 0 of width 40 and at 40 of
  // width 25, the new one starts at 65. An empty band gives 0.
  double right = 0;
  for (const auto& o : band->objects) right = std::max(right, o.left + o.width);
  object.left = right;
  band->objects.push_back(object);
  Rebuild();
}

// Deletes what the node stands for: a page, a band with its objects, or one object. Band and
// object indices are used unchecked, which relies on Rebuild having followed the last change.
void DesignerDialog::DeleteSelected() {
  auto* item = structure_->currentItem();
  if (!item) return;
  const int p = item->data(0, kPageRole).toInt();
  const int b = item->data(0, kBandRole).toInt();
  const int o = item->data(0, kObjectRole).toInt();
  if (p < 0 || p >= static_cast<int>(edited_.pages.size())) return;
  auto& bands = edited_.pages[static_cast<size_t>(p)].bands;
  if (b < 0) {
    // The last page is kept, so deleting it leaves the template as it is.
    if (edited_.pages.size() > 1) edited_.pages.erase(edited_.pages.begin() + p);
  } else if (o < 0) {
    bands.erase(bands.begin() + b);
  } else {
    auto& objects = bands[static_cast<size_t>(b)].objects;
    objects.erase(objects.begin() + o);
  }
  Rebuild();
}

// Loads into a separate template, so a file that fails to load leaves the edits and the file name
// as they were.
bool DesignerDialog::Open(const QString& fileName) {
  ReportTemplate loaded;
  if (!LoadTemplateFile(fileName, loaded)) return false;
  edited_ = std::move(loaded);
  fileName_ = fileName;
  Rebuild();
  return true;
}

// The report writes the file, so it must receive the edits first; it keeps them even if writing
// fails. The file name changes only on success, so a later Save still goes to the previous file.
bool DesignerDialog::SaveAs(const QString& fileName) {
  if (fileName.isEmpty()) return false;
  report_.SetTemplate(edited_);
  if (!report_.SaveToFile(fileName)) return false;
  fileName_ = fileName;
  return true;
}

// Without a file name it asks for one; false means either a cancelled choice or a failed write.
bool DesignerDialog::Save() {
  if (fileName_.isEmpty()) {
    const QString name = AskFileName(this, QStringLiteral("Сохранить шаблон"), report_.DesignerOpenDir(), kFilter, true);
    if (name.isEmpty()) return false;
    return SaveAs(name);
  }
  return SaveAs(fileName_);
}

// QDialog's accept and reject both end here, so Esc and closing the window hand over the edits
// just as the close button does.
void DesignerDialog::done(int result) {
  // The report keeps the edits, saved or not, as an in-place designer does.
  report_.SetTemplate(edited_);
  QDialog::done(result);
}

// The dialog holds a reference to this report, which must therefore outlive the call.
void Report::DesignReport(QWidget* parent) {
  DesignerDialog dialog(*this, parent);
  ExecDialog(dialog);
}

}  // namespace mav::report
