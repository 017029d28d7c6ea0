#pragma once
// The entry points of the shared storage dialogs: programs open every dialog through these
// functions, which show it modally and hand back a modal result (TmavModalResult), an answer or a
// choice.
#include <string>

#include "admin/dialog_frame.h"

namespace mavArc {

class TmavArcIBStorage;
class TmavArcAlias;

//! Prepares a window program for the dialogs once: Russian texts, Qt's Russian translation and
//! message boxes as QMessageBox (the notifier stays installed for the program's life).
void mavArcStartWindowDialogs();

//! The alias list (connect mode, go-connect, read-only); the chosen alias, or null.
TmavArcAlias* User_ShowListAliases(bool ConnectMode, bool GoConnect, bool ReadOnly, TmavArcIBStorage* Storage);
//! The new-storage dialog; its modal result. AliasName receives the new alias's name on OK.
int User_CreateNewStorage(std::string& AliasName);
//! The delete-storage dialog; its modal result.
int User_DropStorage();

//! The view groups of the storage; with OK the chosen group's name goes to Name (unchanged
//! otherwise). Select: choose with "Выбрать"/"Отмена"; RememberPlacement: place, page and sort in
//! the registry; AllPars: a row "Все параметры" first; EditAllowed: adding, changing, deleting.
//! Errors go to the storage's SetError.
void User_ShowListGroups(TmavArcIBStorage* Storage, std::string& Name, bool Select, bool RememberPlacement,
                         bool AllPars, bool EditAllowed);
//! The editor on the group of a name; Changed tells whether it closed with OK (unchanged on an error).
void User_ShowGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Changed, bool EditAllowed);
//! The editor on a new group; Added tells whether it closed with OK. Name is not used.
void User_ShowAddNewGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Added);

}  // namespace mavArc
