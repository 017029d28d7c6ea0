/*
 * Shows a storage's name, versions, location and size in a two-column list. The constructor reads
 * the configuration items and the database connection once into "caption;value" strings in Lines_,
 * then cuts each string into a tree row, so the storage is not asked again after the dialog is
 * built. Splitting the database name and formatting the size are free functions that need neither
 * a dialog nor a connection.
 */
#include "admin/storage_information.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QHeaderView>
#include <QVBoxLayout>

#include "db/database.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Whichever separator comes last wins, so "srv:C:\db\a.gdb" gives "srv:C:\db" and "a.gdb". A host
// with no separator after it stays in File, and "/a.gdb" gives an empty Dir just as a bare name
// does.
void mavArcSplitDatabaseName(const std::string& Name, std::string& Dir, std::string& File) {
  const auto separator = Name.find_last_of("/\\");
  if (separator == std::string::npos) {
    Dir.clear();
    File = Name;
    return;
  }
  Dir = Name.substr(0, separator);
  File = Name.substr(separator + 1);
}

QString mavArcDatabaseSizeLine(int PageSize, int64_t Pages, const QLocale& Locale) {
  // One decimal as "%.1f" gives it, without digit groups.
  QLocale locale = Locale;
  // Added to the options already set, so the caller's other number options survive.
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  // Both factors become double before the product, which keeps large databases out of int
  // overflow: 4096 * 2048 pages = 8388608 bytes, or 8.0.
  const double megabytes = static_cast<double>(PageSize) * static_cast<double>(Pages) / 1048576.0;
  return QStringLiteral("Размер файла БД;%1 МБ").arg(locale.toString(megabytes, 'f', 1));
}

TfrmStorageInformation::TfrmStorageInformation(TmavArcIBStorage* Storage, QWidget* parent) : TmavArcDialog(parent) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
  setWindowTitle(QStringLiteral("Информация о хранилище"));

  TmavArcConfigStorage* config = Storage->getConfigStorage();
  mav::db::Database* database = Storage->GetIBDatabase();
  // Everything below dereferences both pointers, so a storage lacking either one is refused with
  // the same text as a null storage.
  if (!config || !database) throw mav::Exception("Storage не должно быть NULL");
  const QLocale locale;
  std::string dir, file;
  mavArcSplitDatabaseName(database->Name(), dir, file);
  int odsMajor = 0, odsMinor = 0;
  database->OdsVersion(odsMajor, odsMinor);
  const int pageSize = database->PageSize();
  const int64_t pages = database->PagesAllocated();
  Lines_ << QStringLiteral("Имя;%1").arg(Q(config->getNameStorage()))
         << QStringLiteral("Версия;%1").arg(Q(config->getVersion()))
         << QStringLiteral("Дата создания;%1")
                .arg(Q(mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", config->getDateTimeCreate())))
         << QStringLiteral("SQL диалект;%1").arg(database->SqlDialect())
         << QStringLiteral("Версия сервера;%1").arg(Q(database->ServerVersion()))
         << QStringLiteral("Версия ОДС;%1.%2").arg(odsMajor).arg(odsMinor)
         << QStringLiteral("Расположение хранилища;%1").arg(Q(dir)) << QStringLiteral("Файлы хранилища;%1").arg(Q(file))
         << QStringLiteral("Размер страницы;%1").arg(pageSize) << QStringLiteral("Всего страниц;%1").arg(pages)
         << mavArcDatabaseSizeLine(pageSize, pages, locale)
         << QStringLiteral("Клиентская библиотека;%1").arg(Q(mav::db::Database::ClientLibraryName()));

  lbInformation = new QTreeWidget(this);
  lbInformation->setObjectName("lbInformation");
  lbInformation->setColumnCount(2);
  lbInformation->setHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Информация")});
  lbInformation->setHeaderHidden(true);
  lbInformation->setRootIsDecorated(false);
  lbInformation->setColumnWidth(0, 150);
  lbInformation->setColumnWidth(1, 200);
  for (const QString& line : Lines_) {
    // The caption ends at the first ";"; the value keeps any further one.
    const auto at = line.indexOf(QLatin1Char(';'));
    // The tree given as parent owns the row. "Имя;a;b" becomes "Имя" and "a;b".
    new QTreeWidgetItem(lbInformation, {line.left(at), line.mid(at + 1)});
  }
  // Captions are not cut off where the font is wider.
  lbInformation->resizeColumnToContents(0);
  // Fitting to the contents may also shrink the column, so 150 stays the minimum: a fitted 120
  // becomes 150, a fitted 170 becomes 178.
  lbInformation->setColumnWidth(0, std::max(150, lbInformation->columnWidth(0) + 8));
  btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
  btnClose->setDefault(true);
  connect(btnClose, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnClose);
  auto* all = new QVBoxLayout(this);
  all->addWidget(lbInformation);
  all->addLayout(buttons);
  resize(lbInformation->columnWidth(0) + 260, 320);
}

void TfrmStorageInformation::reject() {
  // Escape presses "Закрыть".
  SetModalResult(mrOk);
}

}  // namespace mavArc
