#pragma once
// The viewer's frame "Просмотр архивов": view windows in an MDI area, their actions, menus,
// toolbars and window lists, tiling remembered over resizes, help and about.
#include <QIcon>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>

#include <functional>
#include <memory>

#include "viewer/arc_wrappers.h"
#include "viewer/viewer_settings.h"

class QAction;
class QMdiArea;
class QMenu;
class QToolButton;

namespace mav {
class TmavHTMLHelp;
}

namespace mavArc {

class TfrmMain;
class TfrmPublicConfig;

//! "Просмотр архивов".
inline constexpr char kViewerTitle[] = "Просмотр архивов";
//! The help file and its default context.
inline constexpr char kViewerHelpFile[] = "MavArchive.chm";
inline constexpr int kViewerHelpContext = 260;
//! "Ошибка соединения с хранилищем: ".
inline constexpr char kErrorConnectStorage[] = "Ошибка соединения с хранилищем: ";
//! Told when a window's storage loses its connection, with the database server's reason below.
inline constexpr char kStorageNotConnected[] = "Соединение с хранилищем не установлено";

//! The program's icon, of the frame and of every view window.
QIcon ViewerIcon();

//! A view window: one view control over a storage object of its own.
class TfrmViewData : public QMdiSubWindow {
  Q_OBJECT

public:
  //! Takes over the two components; the control fills the window.
  TfrmViewData(TfrmMain& Main, std::unique_ptr<TmavArcViewX> View, std::unique_ptr<TmavArcStorage> Storage);
  //! Leaves the window lists, frees the storage component, then the control component.
  ~TfrmViewData() override;

  TmavArcViewX& View() const { return *view_; }
  TmavArcStorage& Storage() const { return *storage_; }

  //! The page of the control the actions follow, and the lock that stops following it.
  int ActivePage = 0;
  bool PageLocked = false;

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  TfrmMain& main_;
  std::unique_ptr<TmavArcStorage> storage_;
  std::unique_ptr<TmavArcViewX> view_;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

public:
  //! Tiling the frame repeats on resizes.
  enum class Tiling { None, Horizontal, Vertical };

  explicit TfrmMain(TConfigProgramView& Config, QWidget* Parent = nullptr);
  //! Saves the layout.
  ~TfrmMain() override;

  TConfigProgramView& Config() const { return config_; }
  QMdiArea* MdiArea() const { return mdi_; }

  //! The view windows, first made first.
  QList<TfrmViewData*> ViewWindows() const;
  //! The active view window; nullptr when the active child is none or no view window.
  TfrmViewData* ActiveViewWindow() const;

  //! A new view window through the view-parameter dialog; nullptr when it is cancelled.
  TfrmViewData* NewViewWindow();
  //! Sets the storage's connection from the settings and connects it (not a reserve storage); a
  //! failure is shown and the storage stays unconnected.
  void ConnectViewStorage(TmavArcStorage& Storage);
  //! Keeps of the view's groups those the connected storage has (the settings may hold the groups
  //! of another storage); none left gives "Все параметры". An unconnected storage keeps them all.
  static void KeepKnownViewGroups(TmavArcViewX& View, TmavArcStorage& Storage);
  //! The window's caption from its control, in both window lists.
  void UpdateViewCaption(TfrmViewData& Window);
  void RefreshAllViewCaptions();
  //! Pushes the settings into every open window, last to first, and refreshes the captions.
  void ApplySettingsToAllViews();
  //! The enabled and checked states of the view bar's actions.
  void UpdateActions();
  //! Tiles as remembered (nothing when no tiling was chosen).
  void RepeatTiling();
  Tiling RememberedTiling() const { return tiling_; }
  //! Restores a minimised frame and brings it to the front.
  void BringToFront();
  //! The general settings dialog, made on first use.
  TfrmPublicConfig& PublicConfig();

  //! The window lists: the menu's items and the toolbar drop-down's items.
  QList<QAction*> WindowsMenuItems() const { return menuItems_; }
  QList<QAction*> WindowsButtonItems() const { return buttonItems_; }

  //! The registry key of the layout store.
  static QString LayoutKey();

  QAction* aNewView;
  QAction* aEditReload;
  QAction* aReload;
  QAction* aExport;
  QAction* aPrintPreview;
  QAction* aPrint;
  QAction* aIsAutoRead;
  QAction* aIsShowGroupByBox;
  QAction* aIsShowFilterPanel;
  QAction* aIsIncrementRecalculationValue;
  QAction* aShowListGroup;
  QAction* aPublicConfig;
  QAction* aHelp;
  QAction* aHelpAbout;
  QAction* aExit;
  QAction* aWindowCascade;
  QAction* aWindowTileHorizontal;
  QAction* aWindowTileVertical;
  QAction* aWindowMinimizeAll;
  QAction* aWindowArrangeAll;

  mav::TmavHTMLHelp* Help;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

private:
  friend class TfrmViewData;
  void CreateActions();
  void CreateMenus();
  void RestoreLayout();
  void SaveLayout() const;
  //! Runs an action's work; a failure is shown in a message box.
  void Guarded(const std::function<void()>& Work);
  void ErrorBox(const QString& Text, bool TaskModal = true);
  void Tile(Tiling Kind);
  void RemoveFromLists(TfrmViewData* Window);
  void SelectActiveInLists();
  //! The page is unlocked and restored after a dialog or a refresh.
  void RestorePage(TfrmViewData& Window);
  void StorageErrorConnect(TmavArcStorage* Storage, const QString& Error, bool& Done);
  //! A window's storage lost its connection: the user is told why its tables go empty.
  void StorageLostConnect(TmavArcStorage& Storage);

  void aNewViewExecute();
  void aEditReloadExecute();
  void aReloadExecute();
  void aExportExecute();
  void aIsAutoReadExecute();
  void aIsShowGroupByBoxExecute();
  void aIsShowFilterPanelExecute();
  void aIsIncrementRecalculationValueExecute();
  void aShowListGroupExecute();

  TConfigProgramView& config_;
  QMdiArea* mdi_;
  QMenu* windowsMenu_ = nullptr;
  QMenu* windowsButtonMenu_ = nullptr;
  QList<QAction*> menuItems_;
  QList<QAction*> buttonItems_;
  Tiling tiling_ = Tiling::None;
  bool activatedOnce_ = false;
  TfrmPublicConfig* publicConfig_ = nullptr;
};

}  // namespace mavArc
