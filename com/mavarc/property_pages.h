#pragma once
// The eight property pages of the view control: the connection of its storage, the view settings
// (the settings frame of the view-parameter dialog and five flags) and one page per data kind.
#include <QString>

#include "automation/property_page.h"
#include "automation/typelib/mavarc_tlb.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace mavArc {
class TfrConfigViewData;
}

namespace mav::mavarc {

using Mavarc_tlb::ImavArcViewX;

//! A data-kind page: the auto-update flag and, on the analog pages, the decimals.
class TmavArcDataKindPP : public com::PropertyPageBase {
public:
  using BoolGet = com::HRESULT (ImavArcViewX::*)(com::VARIANT_BOOL*);
  using BoolPut = com::HRESULT (ImavArcViewX::*)(com::VARIANT_BOOL);
  using IntGet = com::HRESULT (ImavArcViewX::*)(int32_t*);
  using IntPut = com::HRESULT (ImavArcViewX::*)(int32_t);

  QString Caption() override { return caption_; }
  QCheckBox* cbAutoUpdate = nullptr;
  //! The decimals; null on the pages without them.
  QSpinBox* seNumberSign = nullptr;

protected:
  TmavArcDataKindPP(QString caption, BoolGet getAuto, BoolPut putAuto, IntGet getSign = nullptr,
                    IntPut putSign = nullptr);
  QWidget* MakeWidget(QWidget* parent) override;
  void ReadSettings() override;
  bool WriteSettings() override;

private:
  QString caption_;
  BoolGet getAuto_;
  BoolPut putAuto_;
  IntGet getSign_;
  IntPut putSign_;
};

class TmavArcPeriodicAnalogPP final : public TmavArcDataKindPP {
public:
  TmavArcPeriodicAnalogPP();
};
class TmavArcPeriodicCounterPP final : public TmavArcDataKindPP {
public:
  TmavArcPeriodicCounterPP();
};
class TmavArcEventPP final : public TmavArcDataKindPP {
public:
  TmavArcEventPP();
};
class TmavArcNoPeriodicAnalogPP final : public TmavArcDataKindPP {
public:
  TmavArcNoPeriodicAnalogPP();
};
class TmavArcNoPeriodicCounterPP final : public TmavArcDataKindPP {
public:
  TmavArcNoPeriodicCounterPP();
};
class TmavArcLogBookOGPP final : public TmavArcDataKindPP {
public:
  TmavArcLogBookOGPP();
};

//! "Параметры просмотра".
class TmavArcViewPP final : public com::PropertyPageBase {
public:
  QString Caption() override { return QStringLiteral("Параметры просмотра"); }
  //! Loads the frame from the control again without marking the page modified.
  void ReloadFromControl();
  //! The control the page edits, or null.
  com::ComPtr<ImavArcViewX> Control() const { return FirstObject<ImavArcViewX>(); }

  mavArc::TfrConfigViewData* frConfigViewData = nullptr;
  QGroupBox* gbSort = nullptr;
  QButtonGroup* rbSortDateTime = nullptr;
  QCheckBox* cbActive = nullptr;
  QCheckBox* cbIsNoShiftDateTime = nullptr;
  QCheckBox* cbGroupByBox = nullptr;
  QCheckBox* cbFilterPanel = nullptr;

protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void ReadSettings() override;
  bool WriteSettings() override;

private:
  bool Loading = false;
};

//! "Соединение с хранилищем": writes the connection straight to the control's storage.
class TmavArcConnectPP final : public com::PropertyPageBase {
public:
  QString Caption() override { return QStringLiteral("Соединение с хранилищем"); }
  void rbFromAliasClick();
  void rbLocalClick();
  void edtAliasNamePropertiesButtonClick();
  void edtDatabaseNamePathPropertiesButtonClick();
  void edtComputerNamePropertiesButtonClick();

  QRadioButton* rbMain = nullptr;
  QRadioButton* rbReserve = nullptr;
  QRadioButton* rbFromAlias = nullptr;
  QRadioButton* rbFromPath = nullptr;
  QLineEdit* edtAliasName = nullptr;
  QToolButton* btnAliasName = nullptr;
  QLabel* lDatabaseNamePath = nullptr;
  QLineEdit* edtDatabaseNamePath = nullptr;
  QToolButton* btnDatabaseNamePath = nullptr;
  QGroupBox* gbTypeConnect = nullptr;
  QRadioButton* rbLocal = nullptr;
  QRadioButton* rbRemote = nullptr;
  QLabel* lComputerName = nullptr;
  QLineEdit* edtComputerName = nullptr;
  QToolButton* btnComputerName = nullptr;

protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void ReadSettings() override;
  bool WriteSettings() override;

private:
  void UpdateEnabled();
  //! Reloads the view page of the same control in this page's sheet.
  void ReloadViewPage();
};

}  // namespace mav::mavarc
