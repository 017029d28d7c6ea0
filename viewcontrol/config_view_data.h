#pragma once
// The view-parameter dialog "Параметры просмотра данных" of the view control and its settings
// frame (also embedded in the control's view property page): the shown kinds, up to five view
// groups, the period of the periodic archives and the time interval.
#include <QGroupBox>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <set>

#include "admin/dialog_frame.h"
#include "app/app_registry_storage.h"
#include "interval_frames.h"
#include "storage/arc_common.h"
#include "automation/typelib/mavarc_tlb.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace mavArc {

class PopupEdit;
class TfrmListArcPeriods;
class TfrmViewGroups;

//! The popup size of the view-groups picker, under "Software\MAV\ArcProgram\<application title>".
class TConfig : public mav::TmavAppRegistryStorage {
  Q_OBJECT
  Q_PROPERTY(int PopupViewGroupsHeight MEMBER PopupViewGroupsHeight)
  Q_PROPERTY(int PopupViewGroupsWidth MEMBER PopupViewGroupsWidth)
public:
  TConfig();
  //! False when the application title cannot be one key name: nothing is read or written then.
  bool IsStored() const { return Stored; }
  void Read() override;
  void Write() override;

  int PopupViewGroupsHeight = 0;
  int PopupViewGroupsWidth = 0;

private:
  bool Stored;
};

//! The texts the pickers show in place of a group.
inline const QString kNotChosenGroup = QStringLiteral("<не выбранa>");
inline const QString kAllParameters = QStringLiteral("Все параметры");
inline const QString kNotChosenPeriod = QStringLiteral("<не выбран>");
inline const QString kNoPeriod = QStringLiteral("не задается");
inline const QString kNotConnected = QStringLiteral("Соединение с хранилищем не установлено");
inline const QString kBadFilter = QStringLiteral("Фильтр просмотра задан неверно. Укажите просматриваемый архив");

//! "Соединение с хранилищем не установлено", with the reason (the database server's words) on the
//! line below when one is known.
QString mavArcNotConnectedText(const QString& Reason);
QString mavArcNotConnectedText(const TmavArcIBStorage* Storage);

//! A message box of the view control: the library's title, error icon, application-modal.
void mavArcViewError(QWidget* Owner, const QString& Text);

//! The core storage behind a view control (through its storage interface); null without one.
TmavArcIBStorage* mavArcViewStorage(Mavarc_tlb::ImavArcViewX* Control);

//! The settings frame.
class TfrConfigViewData : public QWidget, private TIntervalFrameOwner {
  Q_OBJECT
public:
  explicit TfrConfigViewData(QWidget* parent = nullptr);
  ~TfrConfigViewData() override;

  //! The control's core storage; null without a control.
  TmavArcIBStorage* GetStorage() const override;
  void LoadFromControl(Mavarc_tlb::ImavArcViewX* Control);
  void SaveToControl(Mavarc_tlb::ImavArcViewX* Control);
  //! False, after a message, when no data kind is ticked.
  bool CheckFilter();
  QString GetNameViewGroup() const;
  void SetNameViewGroup(const QString& Text);
  std::set<TmavArcEnumTypeArc> GetShownKinds() const override;
  void UpdateKindAvailability();
  void SetControlsEnabled(bool State);
  //! Clears a group picker: the later names close up.
  void ClearPicker(int Tag);

  TmavArcEnumTypePeriod GetTypePeriod() const override { return TypePeriod; }
  int GetPeriod() const override { return Period; }
  void SetPeriod(TmavArcEnumTypePeriod Type, int Length) {
    TypePeriod = Type;
    Period = Length;
  }
  Mavarc_tlb::ImavArcViewX* Control() const { return ControlIntf; }
  QWidget* IntervalFrame() const { return Interval; }
  TfrViewOverPeriodDate* MainInterval() const;
  TfrViewOverDate* ReserveInterval() const;
  PopupEdit* Picker(int Tag) const { return Pickers[Tag]; }
  const QString& RememberedText(int Tag) const { return Remembered[Tag]; }
  TfrmViewGroups* ViewGroupsForm() const { return ViewGroups.get(); }
  TfrmListArcPeriods* PeriodsForm() const { return Periods.get(); }

  bool IsEnableEditViewGroup = false;
  //! The hosting property page's Modified (none outside a page).
  std::function<void()> OnModified;
  //! Set by the dialog: a group was chosen or changed (OK may be pressed).
  std::function<void()> OnGroupChanged;
  //! Set by the dialog: the frame sits in the view-parameter dialog.
  bool InDialog = false;

  QGroupBox* gbFilter;
  QCheckBox* cbShowPeriodicAnalogs;
  QCheckBox* cbShowEvents;
  QCheckBox* cbShowGraphics;
  QCheckBox* cbShowPeriodicCounters;
  QCheckBox* cbShowNoPeriodicAnalogs;
  QCheckBox* cbShowNoPeriodicCounters;
  QCheckBox* cbShowLogBookOG;
  QCheckBox* cbIsSetViewGroupFilterOverObjectForLogBookOG;
  QGroupBox* gbGroupPeriod;
  QLabel* lGroups;
  PopupEdit* peListGroupPar;
  PopupEdit* peListGroupPar1;
  PopupEdit* peListGroupPar2;
  PopupEdit* peListGroupPar3;
  PopupEdit* peListGroupPar4;
  QLabel* lPeriod;
  PopupEdit* peListArcPeriods;

private:
  void IntervalModified() override { Modified(); }
  void ReserveReopened(bool Connected) override;
  void Modified();
  void FreeInterval();
  bool DeleteKey(PopupEdit* Picker, int Key, Qt::KeyboardModifiers Modifiers);
  void InitGroupsPopup(PopupEdit* Picker);
  void InitPeriodsPopup();
  void GroupChosen();
  void GroupEdited(PopupEdit* Picker);
  void UpdateLogBookFilter();
  bool IsActiveControl() const;

  Mavarc_tlb::ImavArcViewX* ControlIntf = nullptr;
  QVBoxLayout* Layout;
  QWidget* Interval = nullptr;
  std::array<PopupEdit*, 5> Pickers{};
  std::array<QString, 5> Remembered;
  PopupEdit* CurrentPicker = nullptr;
  TmavArcEnumTypePeriod TypePeriod = tpNone;
  int Period = 0;
  std::unique_ptr<TfrmViewGroups> ViewGroups;
  std::unique_ptr<TfrmListArcPeriods> Periods;
};

//! "Параметры просмотра данных".
class TfrmConfigViewData : public TmavArcDialog {
  Q_OBJECT
public:
  TfrmConfigViewData(Mavarc_tlb::ImavArcViewX* Control, bool IsEnableEditViewGroup, bool ShowFilter, bool ShowPeriod,
                     QWidget* parent = nullptr);
  ~TfrmConfigViewData() override;

  //! The OK button's action: checks, then writes the control and closes with OK.
  void btnOKClick();
  //! The key of the layout store ("" when the store is off).
  const std::string& LayoutKey() const { return LayoutPath; }

  TfrConfigViewData* frConfigViewData;
  QPushButton* btnOK;
  QPushButton* btnCancel;

private:
  bool StorageConnected() const;
  Mavarc_tlb::ImavArcViewX* ControlIntf;
  std::unique_ptr<TConfig> Config;
  std::string LayoutPath;
};

//! Shows the dialog modally over a control and answers 1 (OK) or 2 (cancel); the frame's
//! failures (no mediator storage) travel as exceptions.
int mavArcEditConfigViewData(Mavarc_tlb::ImavArcViewX* Control, bool IsEnableEditViewGroup, bool ShowFilter = true,
                             bool ShowPeriod = true);

}  // namespace mavArc
