#pragma once
// "Информация о хранилище": what a storage is and where it lives, as "caption;value" lines read
// once from its configuration items and its database connection.
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <cstdint>
#include <string>

#include "admin/dialog_frame.h"

namespace mavArc {

class TmavArcIBStorage;

//! Splits a database name at its last "/" or "\": the directory keeps a host prefix and loses the
//! separator; a name without a separator gives an empty directory and the whole name as file.
void mavArcSplitDatabaseName(const std::string& Name, std::string& Dir, std::string& File);
//! The size line of a database: page size times pages in megabytes, one decimal in the locale's
//! separator ("Размер файла БД;8,0 МБ").
QString mavArcDatabaseSizeLine(int PageSize, int64_t Pages, const QLocale& Locale);

class TfrmStorageInformation : public TmavArcDialog {
  Q_OBJECT
public:
  //! Reads the twelve lines; a failed request raises out of here.
  explicit TfrmStorageInformation(TmavArcIBStorage* Storage, QWidget* parent = nullptr);
  //! The lines as shown, "caption;value".
  const QStringList& Lines() const { return Lines_; }

  QTreeWidget* lbInformation;
  QPushButton* btnClose;

  //! Escape closes as "Закрыть" does (OK).
  void reject() override;

private:
  QStringList Lines_;
};

}  // namespace mavArc
