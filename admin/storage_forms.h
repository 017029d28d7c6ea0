#pragma once
// Creating and deleting a storage: "Создание хранилища" makes the database (on this computer or on
// a named server) and registers its alias; "Удаление хранилища" drops a storage named by alias or
// by location.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <string>

#include "admin/alias_forms.h"
#include "admin/dialog_frame.h"

namespace mavArc {

class TmavArcIBStorage;

class TfrmNewStorage : public TmavArcDialog {
  Q_OBJECT
public:
  //! Empties the caller's alias text; it receives the new alias's name on success.
  TfrmNewStorage(std::string& AliasName, QWidget* parent = nullptr);
  ~TfrmNewStorage() override;
  //! The checks, the creation and the alias; closes with OK only when both succeeded.
  void btnOKClick();
  TmavArcIBStorage* Storage() const { return Storage_.get(); }

  QLineEdit* edtAliasName;
  QLineEdit* cbDatabaseNamePath;
  QRadioButton* rbLocal;
  QRadioButton* rbRemote;
  QLineEdit* cbComputerName;
  QCheckBox* cbFromScriptStorage;
  QLineEdit* edtFileScriptStorage;
  QPushButton* btnOK;

private:
  void Box(const QString& Text, mav::MessageKind Kind, QWidget* Focus, bool TaskModal = true);

  std::unique_ptr<TmavArcIBStorage> Storage_;
  std::string& AliasName;
};

class TfrmDeleteStorage : public TmavArcDialog {
  Q_OBJECT
public:
  explicit TfrmDeleteStorage(QWidget* parent = nullptr);
  ~TfrmDeleteStorage() override;
  void btnOKClick();
  TmavArcIBStorage* Storage() const { return Storage_.get(); }

  QRadioButton* rbOverAlias;
  QRadioButton* rbOvetDatabaseNamePath;
  TmavArcAliasPopupEdit* edtAlias;
  QLineEdit* edtDatabaseNamePath;
  QPushButton* btnOK;

private:
  void Box(const QString& Text, mav::MessageKind Kind);

  std::unique_ptr<TmavArcIBStorage> Storage_;
};

}  // namespace mavArc
