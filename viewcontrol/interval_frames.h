#pragma once
// The interval frames "Временной интервал просмотра" of the view settings: one for a main storage
// (a range, the last N periods or a month of a year) and one for a reserve storage (the
// reservation period and its dates; a change re-opens the storage over them). Both set in bold
// the calendar days for which the storage holds data.
#include <QCalendarWidget>
#include <QGroupBox>
#include <functional>
#include <memory>
#include <set>

#include "platform/datetime.h"
#include "storage/arc_common.h"

class QButtonGroup;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace mavArc {

class TmavArcIBStorage;

//! What an interval frame asks of the settings frame that owns it.
class TIntervalFrameOwner {
public:
  virtual TmavArcIBStorage* GetStorage() const = 0;
  virtual std::set<TmavArcEnumTypeArc> GetShownKinds() const = 0;
  virtual TmavArcEnumTypePeriod GetTypePeriod() const = 0;
  virtual int GetPeriod() const = 0;
  //! Tells the hosting property page that the settings changed.
  virtual void IntervalModified() = 0;
  //! The reserve storage was re-opened (connected or not).
  virtual void ReserveReopened(bool Connected) = 0;

protected:
  ~TIntervalFrameOwner() = default;
};

//! A calendar whose days with data are bold; they are found again at every page change.
class TmavDataCalendar : public QCalendarWidget {
  Q_OBJECT
public:
  explicit TmavDataCalendar(QWidget* parent = nullptr);
  //! Whether a day has data.
  std::function<bool(QDate)> HasData;
  //! Marks the days of the shown month.
  void UpdateBoldDays();

protected:
  void showEvent(QShowEvent* event) override;
};

//! The date-time edits of both frames: a calendar popup of days with data.
QDateTimeEdit* MakeDateEdit(QWidget* parent, TIntervalFrameOwner* Owner);
//! The value of a date-time edit, and setting it.
mav::TDateTime EditDate(const QDateTimeEdit* Edit);
void SetEditDate(QDateTimeEdit* Edit, mav::TDateTime Value);

//! The frame for a main storage.
class TfrViewOverPeriodDate : public QGroupBox {
  Q_OBJECT
public:
  TfrViewOverPeriodDate(TIntervalFrameOwner* Owner, QWidget* parent);

  //! The chosen kind: 1 range, 2 last periods, 3 a month.
  int Kind() const;
  //! Chooses a kind by its tag and enables its controls.
  void SelectKind(int Tag);
  mav::TDateTime BeginDate() const;
  mav::TDateTime EndDate() const;
  void SetBeginDate(mav::TDateTime Value);
  void SetEndDate(mav::TDateTime Value);
  void btnTodayClick();
  void btnPrevDayClick();

  QRadioButton* rbRange;
  QRadioButton* rbLast;
  QRadioButton* rbMonth;
  QDateTimeEdit* cbBeginDate;
  QDateTimeEdit* cbEndDate;
  QLabel* lTo;
  QToolButton* btnToday;
  QToolButton* btnPrevDay;
  QSpinBox* seCountLastPeriod;
  QComboBox* cbTypeLastPeriod;
  QComboBox* cbMonth;
  QSpinBox* edtYear;
  QLabel* lYear;

private:
  void BeginChanged();
  void EndChanged();
  TIntervalFrameOwner* Owner;
};

//! The frame for a reserve storage. Creating it finds the mediator storage of the reserve
//! computer; without one it raises "Ошибка создания хранилища-посредника".
class TfrViewOverDate : public QGroupBox {
  Q_OBJECT
public:
  TfrViewOverDate(TIntervalFrameOwner* Owner, QWidget* parent);
  ~TfrViewOverDate() override;

  //! The reservation period: index + 1 is the reserve period type.
  int PeriodIndex() const;
  void SetPeriodIndex(int Index);
  mav::TDateTime BeginDate() const;
  mav::TDateTime EndDate() const;
  void SetBeginDate(mav::TDateTime Value);
  void SetEndDate(mav::TDateTime Value);
  //! The change lock: releasing the last one applies the reservation period.
  void Lock() { ++LockCount; }
  void Unlock();
  bool IsLocked() const { return LockCount > 0; }
  //! Puts the period and dates on the storage and re-opens it when they differ (not while locked).
  void ApplyReservePeriod();
  void btnTodayClick();
  void btnPrevDayClick();

  //! Re-openings of the storage done by this frame.
  int ReopenCount = 0;
  //! Where the reserve databases are, as found at creation.
  std::string RsrvPath;
  std::string RsrvComputerName;
  TmavArcIBStorage* Mediator() const { return MediatorStorage; }

  QButtonGroup* rgPeriod;
  QDateTimeEdit* cbBeginDate;
  QDateTimeEdit* cbEndDate;
  QToolButton* btnToday;
  QToolButton* btnPrevDay;

private:
  void InitStorageMediator();
  void PeriodChanged();
  void BeginChanged();
  void EndChanged();
  TIntervalFrameOwner* Owner;
  TmavArcIBStorage* MediatorStorage = nullptr;
  bool OwnsMediator = false;
  int LockCount = 0;
};

}  // namespace mavArc
