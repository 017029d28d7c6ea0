#pragma once
// The entry points of the shared storage dialogs: programs open every dialog through these
// functions, which show it modally and hand back a modal result (TmavModalResult), an answer or a
// choice.
#include <functional>
#include <string>

#include "admin/dialog_frame.h"
#include "admin/view_books.h"
#include "platform/datetime.h"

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
//! The reference books of the storage, opening FirstBook (vbNone: the first bar only); its modal
//! result. A window that cannot start raises.
int User_ViewBooksStorage(TmavArcEnumViewBooks FirstBook, TmavArcIBStorage* Storage);

//! The login dialog; true when closed with OK (the texts are written only then).
bool User_GetLogin(std::string& UserName, std::string& Password);
//! The same login dialog, for programs that ask at their connection prompt.
bool User_LoginPromptExecute(std::string& UserName, std::string& Password);
//! The login dialog with the server choice; true when closed with OK. The dialog starts with the
//! local server whatever LocalServer and ServerName say; both are written on OK.
bool User_GetLoginExtended(std::string& UserName, std::string& Password, bool& LocalServer, std::string& ServerName);
//! Adds a user to the database server, or changes an existing user's password: the administrator
//! logs in (the extended login), the server's users are listed, then the user dialog. Failures to
//! reach the server go to the storage's SetError; the outcome is said in a message box.
void User_AddNewUser(TmavArcIBStorage* Storage, const std::string& AdminUser, const std::string& AdminPassword,
                     const std::string& UserName, const std::string& UserPassword);
//! The storage information window; its modal result. A failed request raises (no window).
int User_ShowInormationStorage(TmavArcIBStorage* Storage);
//! The storage settings dialog; its modal result.
int User_ShowConfigStorage(TmavArcIBStorage* Storage);
//! The data clearing dialog (not shown when the storage has no parameters or no archives).
void User_ClearDataStorage(TmavArcIBStorage* Storage);
//! The data export dialog (not shown when the storage has no parameters or no archives).
void User_ExportData(TmavArcIBStorage* Storage);
//! Starts the sweep of the storage's database and says whether it started.
void User_SweepDataStorage(TmavArcIBStorage* Storage);

//! The storage's reserve operations as User_ReserveDataStorage calls them.
struct TmavArcReserveOperations {
  //! Empties the reserve bookkeeping, so that the next copy copies every day again.
  std::function<void(TmavArcIBStorage*)> ClearToDatabaseListRsrvModified;
  //! Makes the reserve copies (by tables, from, to, clear old marks, no data); false on failure.
  std::function<bool(TmavArcIBStorage*, bool, mav::TDateTime, mav::TDateTime, bool, bool&)> ReserveDataStorage;
};
//! Sets the reserve operations (by default the storage's own; without them a reserve copy fails
//! with its error box); answers the ones set before.
TmavArcReserveOperations SetReserveOperations(TmavArcReserveOperations Operations);
//! Makes the reserve copy of the storage at once (after emptying the bookkeeping when ClearFirst)
//! and says the outcome.
void User_ReserveDataStorage(TmavArcIBStorage* Storage, bool ClearFirst);

}  // namespace mavArc
