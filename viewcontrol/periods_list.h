#pragma once
// The drop-down list of archive periods "Периоды архивных данных" of the view settings, and the
// view control's about box.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "admin/view_data_source.h"
#include "automation/handle_table.h"
#include "storage/arc_common.h"

class QLabel;
class QPushButton;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace mavArc {

class TmavArcBase;
class TmavArcIBStorage;

//! Handle kind of archives in grid columns.
inline constexpr auto HandleKindArchive = static_cast<mav::com::HandleKind>(0x200);

//! The archives of a storage: the non-periodic ones, then the periodic ones, in list order.
//! Columns by tag: 0 the archive's handle, 1 its type's name, 2 its name, 3 its period text.
class TmavPeriodsDS : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  explicit TmavPeriodsDS(TmavArcIBStorage* storage, QObject* parent = nullptr);
  ~TmavPeriodsDS() override;

  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  //! The archive of a row; null outside the rows.
  TmavArcBase* ArcAt(int row) const;
  //! Forgets the handles given out (the lists may have changed).
  void ForgetHandles();

private:
  TmavArcIBStorage* Storage;
  mutable std::map<TmavArcBase*, std::unique_ptr<mav::com::HandleRegistration>> Handles;
};

//! The list of archives grouped by period (descending). OK or a double click on a row or a group
//! row parses the period text through the storage and, when it parses, stores the type of
//! period and the period and calls back.
class TfrmListArcPeriods : public QWidget {
  Q_OBJECT
public:
  using TCallback = std::function<void(void* userData)>;

  TfrmListArcPeriods(TmavArcIBStorage* storage, TCallback callback, void* userData, TmavArcEnumTypePeriod* typePeriod,
                     int* period, QWidget* parent = nullptr);
  ~TfrmListArcPeriods() override;

  //! The data source changed: the list is built again.
  void DataChanged();
  //! Takes the period of the current row (or group row).
  void btnOKClick();
  //! The same as OK.
  void vPeriodsDblClick();
  //! Nothing.
  void btnCancelClick() {}
  TmavPeriodsDS* getDataSource() const { return DataSource.get(); }

  QWidget* pBackground;
  QTreeView* gReriods;
  //! The grouped rows: group rows of the period texts, each holding its archives.
  QStandardItemModel* vPeriods;
  QWidget* Panel2;
  QPushButton* btnOK;
  QPushButton* btnCancel;

private:
  TmavArcIBStorage* Storage;
  TCallback Callback;
  void* UserData;
  TmavArcEnumTypePeriod* TypePeriod;
  int* Period;
  std::unique_ptr<TmavPeriodsDS> DataSource;
};

//! The about box of the view control.
class TmavArcViewAbout : public QDialog {
  Q_OBJECT
public:
  explicit TmavArcViewAbout(QWidget* parent = nullptr);
  //! Escape closes with the same result as OK.
  void reject() override { done(1); }

  QToolButton* CtlImage;
  QLabel* NameLbl;
  QLabel* DescLbl;
  QPushButton* OkBtn;
};

//! Shows the about box modally, without owner, and frees it.
void mavArcViewAboutBox();

}  // namespace mavArc
