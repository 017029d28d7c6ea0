#pragma once
// The read-state window: a panel per read family with its servers and, below, the archives of
// the current server; the panel of gathered errors and warnings; actions on the selected rows.
#include <QMainWindow>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "collector/server/read_state_sources.h"
#include "platform/datetime.h"

class QAction;
class QDockWidget;

namespace mavArc {

class TmavArcCollectorShell;
class TmavArcReadRule;
class TmavGridView;

class TfrmReadViewState : public QMainWindow {
  Q_OBJECT

public:
  //! Hooks the families' change notices, the general history and the forgetting of objects.
  explicit TfrmReadViewState(TmavArcCollectorShell& shell, QWidget* parent = nullptr);
  ~TfrmReadViewState() override;

  //! One family's panel.
  struct Panel {
    QDockWidget* Dock = nullptr;
    TmavGridView* Servers = nullptr;
    TmavGridView* Arcs = nullptr;
    TmavArcReadViewStateServer* ServerSource = nullptr;
    TmavArcReadViewStateArc* ArcSource = nullptr;
    //! The view the user worked in last (the servers' by default).
    TmavGridView* Focused = nullptr;
    QTimer Repaint;
  };
  //! A selected row: a server, or an archive (with its server).
  struct Selected {
    TmavArcReadServer* Server = nullptr;
    TmavArcReadArc* Arc = nullptr;
    TmavArcReadRule* Rule() const;
  };

  Panel& FamilyPanel(int family) { return *panels_[family]; }
  QDockWidget* dpErrors = nullptr;
  TmavGridView* tvErrors = nullptr;
  TmavArcViewReadErrors& Errors() { return *errors_; }
  TmavArcViewHistoryState& HistorySource() { return *history_; }
  //! The drop-down list of one row's history.
  TmavGridView* gHistoryState = nullptr;

  QAction* aStartRead;
  QAction* aStopRead;
  QAction* aNoWaitRead;
  QAction* aSelectRead;
  QAction* aSetQueryDateTime;
  QAction* aSelectAll;
  QAction* aShowMainForm;
  QAction* aClearErrors;
  QAction* aReloadConfigRead;
  QAction* aClose;

  //! The panel acted on; its focused view gives the selected rows.
  void ActivateFamily(int family);
  int ActiveFamily() const { return active_; }
  //! The selected rows of the active panel, from the last selected to the first.
  std::vector<Selected> SelectedRows() const;
  //! Re-evaluates the enabling of the row actions.
  void UpdateActions();

  //! The selective-read dialog: from the earliest allowed time, a begin and an end; false on Cancel.
  std::function<bool(mav::TDateTime earliest, mav::TDateTime& begin, mav::TDateTime& end)> AskSelectiveRead;
  //! The query-time dialog: from the earliest allowed time, the time; false on Cancel.
  std::function<bool(mav::TDateTime earliest, mav::TDateTime& time)> AskQueryTime;
  //! Shows the main window.
  std::function<void()> ShowMainWindow;

  //! The earliest time a selective read or a query time may take for the rows.
  static mav::TDateTime EarliestAllowed(const std::vector<Selected>& rows);

  //! A family's change notice (changed: its list of servers or archives changed).
  void FamilyChanged(int family, bool changed);
  //! Gathers new errors and shows the panel when there are any.
  void RefreshErrors();
  //! Shows the window with its errors panel.
  void ShowErrors();
  //! The configuration was (re)loaded: the panels of configured families are shown.
  void ConfigLoaded();
  //! Binds the history drop-down to the row of a view (a server or archive view).
  void BindHistory(TmavGridView* view, int sourceRow);
  //! An object (system, server or archive) is about to go.
  void ForgetObject(const void* object);

protected:
  void closeEvent(QCloseEvent* event) override;
  //! The placement goes to the user's registry whenever the window hides.
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void MakePanel(int family, const char* caption);
  void OnServerChanged(int family);
  void RepaintFamily(int family);
  void StartRead();
  void StopRead();
  void NoWaitRead();
  void SelectRead();
  void SetQueryDateTime();
  void ClearErrors();
  void ReloadConfigRead();

  TmavArcCollectorShell& shell_;
  std::array<TmavArcReadSystem*, 4> systems_{};
  TmavArcReadHandles handles_;
  std::array<std::unique_ptr<Panel>, 4> panels_;
  TmavArcViewReadErrors* errors_ = nullptr;
  TmavArcViewHistoryState* history_ = nullptr;
  QTimer errorsRefresh_;
  int active_ = 0;
};

}  // namespace mavArc
