#include "admin/user_dialogs.h"

#include "admin/russian_texts.h"
#include "admin/storage_forms.h"
#include "admin/view_group_forms.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "platform/exceptions.h"
#include "storage/ib_storage.h"

namespace mavArc {

void mavArcStartWindowDialogs() {
  static TmavQtNotifier notifier;
  if (mavArcRussianGridTextsStart()) mav::SetNotifier(&notifier);
}

namespace {

void CheckParBook(TmavArcIBStorage* Storage) {
  if (Storage->getListPar()->getCount() == 0) throw mav::Exception("Справочник параметров пустой");
}

// Runs an entry point; a raised error goes to the storage's error slot.
template <class F>
void ToStorageError(TmavArcIBStorage* Storage, F&& run) {
  std::string error;
  try {
    run();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (Storage) Storage->SetError(error);
}

}  // namespace

TmavArcAlias* User_ShowListAliases(bool ConnectMode, bool GoConnect, bool ReadOnly, TmavArcIBStorage* Storage) {
  TmavArcAlias* chosen = nullptr;
  TfrmListAliases list(Storage, ConnectMode, GoConnect, ReadOnly, &chosen, false, nullptr);
  list.ShowModal();
  return chosen;
}

int User_CreateNewStorage(std::string& AliasName) {
  TfrmNewStorage dialog(AliasName);
  return dialog.ShowModal();
}

int User_DropStorage() {
  TfrmDeleteStorage dialog;
  return dialog.ShowModal();
}

void User_ShowListGroups(TmavArcIBStorage* Storage, std::string& Name, bool Select, bool RememberPlacement,
                         bool AllPars, bool EditAllowed) {
  ToStorageError(Storage, [&] {
    CheckParBook(Storage);
    TfrmViewGroups window(Storage, Storage->getListViewGroup(), Select, AllPars, RememberPlacement, EditAllowed);
    window.setSelectedNameGroup(QString::fromStdString(Name));
    if (window.ShowModal() == mrOk) Name = window.GetSelectedNameGroup().toStdString();
  });
}

void User_ShowGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Changed, bool EditAllowed) {
  ToStorageError(Storage, [&] {
    CheckParBook(Storage);
    TmavArcListViewGroup* groups = Storage->getListViewGroup();
    TmavArcViewGroup* group = groups->GetViewGroupOverName(Name);
    if (!group) throw mav::Exception("Группа \"" + Name + "\" не нйдена");
    TfrmViewGroup editor(groups, EditAllowed, group);
    Changed = editor.ShowModal() == mrOk;
  });
}

void User_ShowAddNewGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Added) {
  ToStorageError(Storage, [&] {
    CheckParBook(Storage);
    TfrmViewGroup editor(Storage->getListViewGroup(), true, nullptr);
    Added = editor.ShowModal() == mrOk;
  });
}

}  // namespace mavArc
