#pragma once
// "Настройки хранилища": the configuration items of an open storage and the reserve marks of its
// archives, checked first and then stored in one write transaction.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "admin/alias_forms.h"
#include "admin/dialog_frame.h"
#include "storage/arc_base.h"

namespace mavArc {

class TmavArcIBStorage;

//! A tab bar that asks before it changes its page (mouse and keys); the page stays when refused.
class TmavVetoTabBar : public QTabBar {
  Q_OBJECT
public:
  using QTabBar::QTabBar;
  //! Answers whether the page of that index may become current.
  std::function<bool(int)> Allow;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

class TfrmConfigStorage : public TmavArcDialog {
  Q_OBJECT
public:
  enum Page { pgCommon = 0, pgReserve = 1, pgSync = 2 };
  explicit TfrmConfigStorage(TmavArcIBStorage* Storage, QWidget* parent = nullptr);
  ~TfrmConfigStorage() override;

  //! Checks the dialog and, when all is valid, stores it; true when stored.
  bool CheckSetData(bool Force);
  void FormShow();
  //! Whether the page of that index may be shown (a warning when not).
  bool PageControlPageChanging(int Index);
  void btnOKClick();
  void btnApplyClick();
  void btnStartRsrvNowClick();
  void btnRsrvSelectArcClick();
  void ApplyChange();

  TmavArcListArcTemplate* ListReserve() { return &ListRsrv; }
  TmavArcListArcTemplate* ListNoReserve() { return &ListNoRsrv; }

  QTabWidget* PageControl;
  TmavVetoTabBar* TabBar;
  QLineEdit* edtName;
  QCheckBox* cbClearStorage;
  QTimeEdit* teClearStorage;
  QCheckBox* cbSweepData;
  QTimeEdit* teSweepData;
  QCheckBox* cbRsrvIsBuild;
  QTimeEdit* teRsrvTimeBuild;
  QRadioButton* rbLocal;
  QRadioButton* rbRemote;
  QLineEdit* edtDatabaseNamePath;
  QPushButton* btnDatabaseNamePath;
  QLineEdit* edtComputerName;
  QPushButton* btnComputerName;
  QLabel* lComputerName;
  QCheckBox* cbRsrvIsPackFiles;
  QPushButton* btnRsrvSelectArc;
  QPushButton* btnStartRsrvNow;
  QCheckBox* cbIsSynchronise;
  TmavArcAliasPopupEdit* edtSyncAliasName;
  QLabel* lSynAliasName;
  QSpinBox* seSyncBufferDay;
  QLabel* lSyncBuffer;
  QLabel* lSyncDays;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnApply;

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool Fail(int PageIndex, QWidget* Focus, const QString& Text);
  bool Store(const std::string& Path, const std::string& Server);
  void TakeSnapshot();
  void RestoreSnapshot();
  //! Every archive of the storage: periodic, then non-periodic, each from last to first.
  std::vector<TmavArcBase*> AllArcs() const;

  TmavArcIBStorage* Storage;
  TmavArcListArcTemplate ListRsrv{false};
  TmavArcListArcTemplate ListNoRsrv{false};
  bool IsLoading = false;
  bool RemoteAtOpening = false;
  bool Filled = false;
  bool PreviousAutoReload = true;
  // Stored and picker reserve periods as at filling or at the last store.
  std::vector<std::tuple<TmavArcBase*, TmavArcEnumTypePeriodRsrv, TmavArcEnumTypePeriodRsrv>> Snapshot;
};

}  // namespace mavArc
