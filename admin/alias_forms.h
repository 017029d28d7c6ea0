#pragma once
// Storage aliases: the list of the current user's aliases (adding, changing, deleting, choosing,
// connecting), the form of one alias, and the editor widget that opens the list from other dialogs.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "admin/dialog_frame.h"
#include "admin/view_data_source.h"
#include "catalogue/aliases.h"

namespace mavArc {

class TmavArcIBStorage;

//! The aliases: 0 alias, 1 name, 2 computer (this computer's name for a local alias), 3 files path.
class TmavListArcAliasSource : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  explicit TmavListArcAliasSource(TmavArcListAliases* List, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;

private:
  TmavArcListAliases* List;
  QString ComputerName;
};

//! "Псевдонимы архивных хранилищ".
class TfrmListAliases : public TmavArcDialog {
  Q_OBJECT
public:
  TfrmListAliases(TmavArcIBStorage* Storage, bool ConnectMode, bool GoConnect, bool ReadOnly, TmavArcAlias** Chosen,
                  bool CallbackMode, std::function<void(TmavArcAlias*)> Callback, QWidget* parent = nullptr);
  ~TfrmListAliases() override;

  //! The alias of the focused row, or null.
  TmavArcAlias* GetSelectedAlias() const;
  //! Opens the alias form for a new alias or the selected one; true when it closed with OK.
  bool ShowEditAlias(bool IsNew);
  void aAddExecute() { ShowEditAlias(true); }
  void aEditExecute() { ShowEditAlias(false); }
  void aDelExecute();
  void aConnectExecute();
  void aSelectExecute();
  void done(int r) override;

  TmavGridView* Grid;
  QWidget* pEdit;
  QWidget* pSelect;
  QPushButton* btnAdd;
  QPushButton* btnEdit;
  QPushButton* btnDel;
  QPushButton* btnClose;
  QPushButton* btnConnect;
  QPushButton* btnSelect;
  QPushButton* btnCancel;

private:
  TmavArcIBStorage* Storage;
  TmavArcListAliases* List;
  TmavArcAlias** Chosen;
  TmavArcAlias* Local = nullptr;
  bool ConnectMode;
  bool GoConnect;
  bool CallbackMode;
  std::function<void(TmavArcAlias*)> Callback;
  std::unique_ptr<TmavListArcAliasSource> Source;
};

//! "Создание нового псевдонима" / "Изменение псевдонима".
class TfrmAlias : public TmavArcDialog {
  Q_OBJECT
public:
  TfrmAlias(TmavArcListAliases* List, bool IsNew, TmavArcAlias* Alias, QWidget* parent = nullptr);
  //! The checks, then the store; closes with OK when stored.
  void btnOKClick();

  QLineEdit* edtAliasName;
  QRadioButton* rbLocal;
  QRadioButton* rbRemote;
  QLineEdit* edtDatabaseNamePath;
  QLineEdit* edtComputerName;
  QWidget* lComputerName;
  QPushButton* btnOK;

private:
  void Error(const QString& Text, QWidget* Focus);

  TmavArcListAliases* List;
  bool IsNew;
  TmavArcAlias* Alias;
};

//! A read-only text and a button that opens the alias list to choose an alias.
class TmavArcAliasPopupEdit : public QWidget {
  Q_OBJECT
public:
  explicit TmavArcAliasPopupEdit(QWidget* parent = nullptr);

  bool ConnectProcess = true;
  bool ReadOnlyProcess = false;
  bool IsGoConnect = true;
  void setTextNoSet(const QString& Text);
  QString TextNoSet() const { return TextNoSet_; }
  void setStorage(TmavArcIBStorage* Storage);
  //! The storage's alias name while it is connected, else the text for no alias.
  void SetText();
  QString text() const { return Edit->text(); }
  //! Opens the alias list modally; on OK the chosen alias's name becomes the text.
  void DoInitPopup();
  void OnSelectPopup();
  TmavArcAlias* ChosenAlias() const { return Chosen; }

  QLineEdit* Edit;
  QPushButton* Button;

private:
  TmavArcIBStorage* Storage = nullptr;
  TmavArcAlias* Chosen = nullptr;
  QString TextNoSet_;
};

}  // namespace mavArc

Q_DECLARE_METATYPE(mavArc::TmavArcAlias*)
