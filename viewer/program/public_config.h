#pragma once
// The general settings dialog "Общие настройки": edits the viewer's settings, checks the
// connection of new windows before anything is stored, writes and pushes them into every window.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace mavArc {

class TfrmMain;
class TConfigProgramView;

//! Automatic re-reading of one kind: the check box and the minimum period.
class TfrPublicConfig : public QWidget {
  Q_OBJECT

public:
  explicit TfrPublicConfig(QWidget* Parent = nullptr);
  void Load(bool IsAutoUpdate, int MinInterval);
  QCheckBox* cbIsAutoUpdate;
  QLabel* lMinInterval;
  QSpinBox* seMinInterval;
  QLabel* lSeconds;

private:
  void UpdateEnabled();
};

//! The plot's series kind of one kind.
class TfrPublicConfig2 : public QWidget {
  Q_OBJECT

public:
  explicit TfrPublicConfig2(QWidget* Parent = nullptr);
  QComboBox* cbTypeSeries;
};

class TfrmPublicConfig : public QDialog {
  Q_OBJECT

public:
  explicit TfrmPublicConfig(TfrmMain& Main);

  //! Loads every control from the settings but the alias edit (loaded once, at creation).
  void LoadFromConfig();
  //! The OK: checks, stores, writes and pushes into every window; false (nothing changed) when
  //! a check fails.
  bool Apply();
  //! The alias list of a temporary storage component; its choice goes to the alias edit.
  void ChooseAlias();

  QTabWidget* pcPages;
  QCheckBox* cbRunShowConfigViewData;
  QRadioButton* rbSortAscending;
  QRadioButton* rbSortDescending;
  QRadioButton* rbMainStorage;
  QRadioButton* rbReserveStorage;
  QRadioButton* rbByAlias;
  QLineEdit* edAliasName;
  QToolButton* btnAliasName;
  QRadioButton* rbByPath;
  QLabel* lDatabaseNamePath;
  QLineEdit* edDatabaseNamePath;
  QToolButton* btnDatabaseNamePath;
  QGroupBox* gbConnectionKind;
  QRadioButton* rbLocal;
  QRadioButton* rbRemote;
  QLabel* lComputerName;
  QLineEdit* edComputerName;
  QToolButton* btnComputerName;
  QCheckBox* cbWinterTime;
  QCheckBox* cbIsReadBufferData;
  QSpinBox* seNumberSignPeriodicAnalog;
  QSpinBox* seNumberSignNoPeriodicAnalog;
  TfrPublicConfig* frPeriodicAnalogs;
  TfrPublicConfig* frPeriodicCounters;
  TfrPublicConfig* frEvents;
  TfrPublicConfig* frNoPeriodicAnalogs;
  TfrPublicConfig* frNoPeriodicCounters;
  TfrPublicConfig* frLogBookOG;
  TfrPublicConfig2* fr2PeriodicAnalogs;
  TfrPublicConfig2* fr2PeriodicCounters;
  QCheckBox* cbIsHidePeriodicAnalogNoDataRow;
  QCheckBox* cbIsShowPeriodicAnalogCodePar;
  QCheckBox* cbIsHidePeriodicCounterNoDataRow;
  QCheckBox* cbIsPeriodicCounterNullUndef;
  QCheckBox* cbIsShowPeriodicCounterCodePar;
  QCheckBox* cbIsShowLastRecordEvent;
  QCheckBox* cbIsShowLastRecordNoPeriodicAnalog;
  QCheckBox* cbIsShowLastRecordNoPeriodicCounter;
  QComboBox* cbFormatLabelAxisDateTime;
  QSpinBox* seWidthLineGraphic;
  QComboBox* cbColorBackGraphics;
  QComboBox* cbShowGraphicsGrid;
  QCheckBox* cbIsExportFRX;

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void UpdateConnectionEnabled();
  void ErrorBox(const QString& Text);
  void SetColor(int Color);

  TfrmMain& main_;
  TConfigProgramView& config_;
};

}  // namespace mavArc
