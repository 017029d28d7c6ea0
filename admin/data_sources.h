#pragma once
// The data sources of the shared picker and view-group windows: archives, parameters, the
// parameter references of a view group, and view groups.
#include <QObject>

#include "admin/view_data_source.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "storage/arc_base.h"

namespace mavArc {

//! Text of the period column of a non-periodic archive.
inline constexpr char mavArcStrPeriodNotSet[] = "<не задаётся>";
//! Items of the reserve-period column, for the picker reserve periods 1, 2 and 3.
inline constexpr const char* mavArcRsrvPeriodItems[] = {"Сутки", "Месяц", "Год"};
//! Caption of the all-parameters row and node.
inline constexpr char mavArcStrAllParameters[] = "Все параметры";

//! Archives: 0 object, 1 name, 2 type name, 3 "да"/"нет" for a periodic type, 4 period text.
class TmavArcAllArcDataSource : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  explicit TmavArcAllArcDataSource(TmavArcListArcTemplate* List, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;

protected:
  TmavArcListArcTemplate* List;
};

//! Archives with the picker reserve period as tag 5, editable ("Сутки", "Месяц", "Год").
class TmavArcSelectedArcDataSource : public TmavArcAllArcDataSource {
  Q_OBJECT
public:
  //! The tag of the reserve-period column.
  static constexpr int TagRsrvPeriod = 5;
  TmavArcSelectedArcDataSource(TmavArcListArcTemplate* List, QObject* Window, QObject* parent = nullptr);
  QVariant GetValue(int row, int tag, int column) const override;
  //! Takes one of the three items for the reserve-period column; anything else is ignored.
  bool SetValue(int row, int tag, const QVariant& value) override;
  QObject* Window() const { return Window_; }

private:
  QObject* Window_;
};

//! Parameters: 0 object, 1 name, 2 code, 3 name of the task.
class TmavArcAllParDataSource : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  explicit TmavArcAllParDataSource(TmavArcListParTemplate* List, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;

protected:
  TmavArcListParTemplate* List;
};

class TmavArcSelectedParDataSource : public TmavArcAllParDataSource {
  Q_OBJECT
public:
  using TmavArcAllParDataSource::TmavArcAllParDataSource;
};

class TmavNoGroupDataSource : public TmavArcAllParDataSource {
  Q_OBJECT
public:
  using TmavArcAllParDataSource::TmavArcAllParDataSource;
};

//! The references of one view group: 0 reference, 1 index order, 2 parameter name, 3 code,
//! 4 task name, 5 colour (editable, a TColor integer).
class TmavGroupDataSource : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  static constexpr int TagColor = 5;
  explicit TmavGroupDataSource(TmavArcViewGroup* Group, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  bool SetValue(int row, int tag, const QVariant& value) override;

private:
  TmavArcViewGroup* Group;
};

//! View groups, optionally after a first row that stands for all parameters. Columns are chosen
//! by position: 0 group (null for the first row), 1 index order (-1), 2 name ("Все параметры").
class TmavListGroupDataSource : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  TmavListGroupDataSource(TmavArcListViewGroup* List, bool AllRow, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  using TmavArcViewCustomDataSource::ObjectAt;
  //! The group of the row (position 0), null for the all-parameters row.
  QVariant ObjectAt(int row) const override { return GetValue(row, 0, 0); }
  //! The group of a row; null for the all-parameters row.
  TmavArcViewGroup* GroupAt(int row) const;

private:
  TmavArcListViewGroup* List;
  bool AllRow;
};

}  // namespace mavArc

Q_DECLARE_METATYPE(mavArc::TmavArcBase*)
Q_DECLARE_METATYPE(mavArc::TmavArcPar*)
Q_DECLARE_METATYPE(mavArc::TmavArcViewRefPar*)
Q_DECLARE_METATYPE(mavArc::TmavArcViewGroup*)
