#pragma once
// The settings dialog "Настройки" of the collection server: three pages over the settings
// object, and the storage chosen live through the alias edit (Cancel gives the old one back).
#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace mavArc {

class TConfigProgramServer;
class TmavArcAliasPopupEdit;
class TmavArcIBStorage;

class TfrmPublicConfig : public QDialog {
  Q_OBJECT

public:
  TfrmPublicConfig(TConfigProgramServer& config, TmavArcIBStorage& storage, QWidget* parent = nullptr);

  //! OK: checks the SRV folder, takes every setting from its control and saves them.
  void OkClicked();
  //! Cancel: the storage goes back to the alias it had at the opening.
  void CancelClicked();
  //! After the alias edit changed the storage.
  void AliasChanged();

  //! Opens the reference books at the read configuration of controller archives.
  std::function<void(TmavArcIBStorage&)> ViewBooksStorage;
  //! Asks for a folder (the title given); "" when none was chosen. Qt's folder dialog by default.
  std::function<QString(const QString& title, const QString& start)> ChooseFolder;

  QTabWidget* pcPages;
  TmavArcAliasPopupEdit* edtAliasName;
  QPushButton* btnBooksStorage;
  QCheckBox* cbWDHost;
  QLineEdit* edtWDHost;
  QCheckBox* cbAutoRun;
  QCheckBox* cbAutoStartRead;
  QSpinBox* edtDeleayStartRead;
  QCheckBox* cbHideMainWindow;
  QCheckBox* cbCheckDataRecordTime;
  QSpinBox* edtCheckDataRecordTime;
  QCheckBox* cbQueryDataStart;
  QCheckBox* cbIsSaveActiveReadArc;
  QSpinBox* edtTryCountConnect;
  QCheckBox* cbIsNotCheckGoReadNext;
  QCheckBox* cbIsAsyncWriteData;

  QCheckBox* cbCreateSRVFile;
  QLineEdit* edtSRVPath;
  QToolButton* btnSRVPath;
  QCheckBox* cbSRVWriteToStorage;
  QCheckBox* cbIsSRVWritePeriodicAnalogs;
  QCheckBox* cbIsSRVWritePeriodicCounters;
  QCheckBox* cbIsSRVWriteEvents;

  QButtonGroup* rbLogLimitType;
  QRadioButton* rbLogNoLimit;
  QRadioButton* rbLogByTime;
  QRadioButton* rbLogByCount;
  QSpinBox* seLogPeriod;
  QComboBox* cbLogTypePeriod;
  QSpinBox* seLogCountRecord;
  QLabel* lblLogCountRecord;
  QCheckBox* cbLogSave;
  QLineEdit* edtLogPath;
  QToolButton* btnLogPath;
  QLabel* lblLogSave;
  QCheckBox* cbLogSaveErrors;
  QCheckBox* cbLogSaveWarnings;
  QCheckBox* cbLogSaveMessages;
  QPushButton* btnOk;
  QPushButton* btnCancel;

private:
  void Fill();
  void UpdateDependent();
  void UpdateLogLimit();

  TConfigProgramServer& config_;
  TmavArcIBStorage& storage_;
  QString openingAlias_;
  bool openingConnected_ = false;
};

}  // namespace mavArc
