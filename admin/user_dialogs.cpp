/*
 * Shows the storage dialogs modally for calling programs and turns each outcome into a modal
 * result, a flag, a changed argument or a message box. The view group functions first require a
 * non-empty parameter book and pass exceptions to the storage's error slot, while the thin
 * wrappers around a single dialog catch nothing. Adding a server user is the long flow:
 * administrator login, user listing, user dialog, password check, server change and, for one
 * account, a matching write to the local settings that is undone on the server when it fails.
 * Reserve copies go through a replaceable pair of functions shared by the whole process.
 */
#include "admin/user_dialogs.h"

#include <QApplication>
#include <QMainWindow>
#include <string.h>

#include <utility>

#include "admin/clear_export_forms.h"
#include "admin/config_storage_form.h"
#include "admin/login_forms.h"
#include "admin/russian_texts.h"
#include "admin/storage_forms.h"
#include "admin/storage_information.h"
#include "admin/view_group_forms.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "db/services.h"
#include "platform/builtin_passwords.h"
#include "platform/exceptions.h"
#include "storage/ib_storage.h"

namespace mavArc {

void mavArcStartWindowDialogs() {
  // Static because SetNotifier receives its address, so the object has to outlive this call. When
  // the Russian texts do not start, the notifier in use before stays in place.
  static TmavQtNotifier notifier;
  if (mavArcRussianGridTextsStart()) mav::SetNotifier(&notifier);
}

namespace {

// Shared precondition of the group functions. Raised inside ToStorageError, the message ends up in
// SetError and no group window is built.
void CheckParBook(TmavArcIBStorage* Storage) {
  if (Storage->getListPar()->getCount() == 0) throw mav::Exception("Справочник параметров пустой");
}

// Runs an entry point; a raised error goes to the storage's error slot.
template <class F>
void ToStorageError(TmavArcIBStorage* Storage, F&& run) {
  // The text is copied because what() belongs to the exception, which is gone once the handler
  // ends and before SetError runs. A successful run returns earlier, so this helper does not clear
  // an error set before. Exceptions not derived from std::exception pass through to the caller.
  std::string error;
  try {
    run();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (Storage) Storage->SetError(error);
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The program's main window (the active one when there is none), owner of the flows' boxes.
QWidget* ApplicationWindow() {
  // The first visible main window wins. With none, the active window is returned, which may be
  // null, and a box then has no parent.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(widget) && widget->isVisible()) return widget;
  return QApplication::activeWindow();
}

// Texts holding a password are wiped when they go.
class WipedText {
public:
  explicit WipedText(std::string text) : Text(std::move(text)) {}
  // explicit_bzero, unlike a plain memset on a buffer about to be freed, may not be dropped by the
  // optimizer.
  ~WipedText() { explicit_bzero(Text.data(), Text.size()); }
  // Deleting the copies also suppresses the implicit moves, so a text keeps one owner and is wiped
  // where it lies.
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  std::string Text;
};

// Built on first use with functions that forward to the storage's own methods. The reference lets
// SetReserveOperations replace the pair in place for later User_ReserveDataStorage calls.
TmavArcReserveOperations& ReserveOperations() {
  static TmavArcReserveOperations operations{
      [](TmavArcIBStorage* Storage) { Storage->ClearToDatabaseListRsrvModified(); },
      [](TmavArcIBStorage* Storage, bool ByTables, mav::TDateTime From, mav::TDateTime To, bool ClearOldMarks,
         bool& IsEmpty) { return Storage->ReserveDataStorage(ByTables, From, To, ClearOldMarks, IsEmpty); }};
  return operations;
}

}  // namespace

TmavArcAlias* User_ShowListAliases(bool ConnectMode, bool GoConnect, bool ReadOnly, TmavArcIBStorage* Storage) {
  // The list receives the address of this pointer, so the answer stays null unless the dialog
  // stores an alias through it.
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
    // The name passed in is set before the window shows, as the starting selection. It is
    // overwritten only after OK, so cancelling or an exception leaves the caller's text as it was.
    window.setSelectedNameGroup(QString::fromStdString(Name));
    if (window.ShowModal() == mrOk) Name = window.GetSelectedNameGroup().toStdString();
  });
}

void User_ShowGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Changed, bool EditAllowed) {
  ToStorageError(Storage, [&] {
    CheckParBook(Storage);
    TmavArcListViewGroup* groups = Storage->getListViewGroup();
    TmavArcViewGroup* group = groups->GetViewGroupOverName(Name);
    // An unknown name becomes an exception here, which ToStorageError turns into the storage's
    // error text; no editor opens and Changed keeps its value.
    if (!group) throw mav::Exception("Группа \"" + Name + "\" не нйдена");
    TfrmViewGroup editor(groups, EditAllowed, group);
    Changed = editor.ShowModal() == mrOk;
  });
}

void User_ShowAddNewGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Added) {
  ToStorageError(Storage, [&] {
    CheckParBook(Storage);
    // A null group puts the editor on a new one, and editing is allowed unconditionally, unlike
    // User_ShowGroup, which passes the caller's permission on.
    TfrmViewGroup editor(Storage->getListViewGroup(), true, nullptr);
    Added = editor.ShowModal() == mrOk;
  });
}

int User_ViewBooksStorage(TmavArcEnumViewBooks FirstBook, TmavArcIBStorage* Storage) {
  TfrmViewBooks window(Storage, FirstBook);
  return window.ShowModal();
}

bool User_GetLogin(std::string& UserName, std::string& Password) {
  TfrmLogin dialog(UserName, Password);
  return dialog.ShowModal() == mrOk;
}

bool User_LoginPromptExecute(std::string& UserName, std::string& Password) { return User_GetLogin(UserName, Password); }

bool User_GetLoginExtended(std::string& UserName, std::string& Password, bool& LocalServer, std::string& ServerName) {
  TfrmLoginExtended dialog(UserName, Password, LocalServer, ServerName);
  return dialog.ShowModal() == mrOk;
}

void User_AddNewUser(TmavArcIBStorage* Storage, const std::string& AdminUser, const std::string& AdminPassword,
                     const std::string& UserName, const std::string& UserPassword) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
  // The login form takes its texts by reference and may change them, while the parameters are
  // const, so it works on copies. The password copy is wiped on every way out of the function.
  std::string admin = AdminUser;
  WipedText adminPassword(AdminPassword);
  bool local = true;
  std::string server;
  {
    TfrmLoginExtended login(admin, adminPassword.Text, local, server);
    if (login.ShowModal() != mrOk) return;
  }
  const std::string host = local ? std::string("localhost") : server;
  // SYSMAV's password on this computer's server, however it is named, is kept where the programs
  // read it (an installation's settings): a new one goes there too, or nowhere.
  const bool kept = TmavArcIBStorage::IsThisComputerServer(local, server) &&
                    Q(UserName).toUpper() == QStringLiteral("SYSMAV") && mav::SysmavPasswordKept();
  // The settings are asked before any user is listed or changed, so a refusal ends the flow while
  // the server is still untouched.
  if (kept) {
    if (const std::string refusal = mav::SysmavPasswordStoreRefusal(); !refusal.empty()) {
      mavArcShowError(ApplicationWindow(), Q(refusal));
      return;
    }
  }

  // The service lives only while it lists: the administrator's credentials go with it.
  std::vector<std::string> users;
  // Connecting and listing share one try: a failure of either goes to SetError and ends the flow
  // without a message box.
  try {
    mav::db::SecurityService service(host, admin, adminPassword.Text);
    users = service.ListUsers();
  } catch (const std::exception& e) {
    Storage->SetError(e.what());
    return;
  }
  // Selects the later branches: the dialog's title, its starting password, the server call and the
  // way it is undone. It becomes true only when the user is already listed and the question is
  // answered with Yes; another answer ends the flow.
  bool change = false;
  for (const std::string& listed : users) {
    if (Q(listed).toUpper().toStdString() != UserName) continue;
    const int answer = mavArcMessageBox(
        ApplicationWindow(),
        QStringLiteral("Пользователь \"%1\" уже создан. Изменить пароль пользователя ?").arg(Q(UserName)),
        mav::MessageKind::Warning, mav::MB_YESNO);
    if (answer != mav::IDYES) return;
    change = true;
    break;
  }

  std::string user = UserName;
  // A password change starts with an empty field; only a new user is offered the caller's
  // UserPassword.
  WipedText password(change ? std::string() : UserPassword);
  {
    TfrmAddNewUserServer dialog(change ? QStringLiteral("Изменение пароля") : QStringLiteral("Добавление пользователя"),
                                user, password.Text);
    if (dialog.ShowModal() != mrOk) return;
  }
  // Taken after the dialog, which got user by reference, so the messages below name the user as
  // entered there.
  const QString name = Q(user);
  // A password some program cannot send would lock it out: refused before the server changes.
  if (const std::string fault = mav::PasswordFault(password.Text); !fault.empty()) {
    mavArcShowError(ApplicationWindow(), (change ? QStringLiteral("Пароль пользователя \"%1\" не изменён: %2")
                                                 : QStringLiteral("Пользователь \"%1\" не создан: %2"))
                                             .arg(name, Q(fault)));
    return;
  }
  // Read before keep() stores the new password, because afterwards the old one could no longer be
  // fetched for the undo.
  WipedText before(kept ? mav::SysmavPassword() : std::string());
  // The settings follow the server; when they cannot, the server gets its old state back.
  const auto keep = [&] {
    // Runs only after the server has accepted the change. False means that the settings write
    // failed and its error box was already shown, so the caller just returns.
    if (!kept) return true;
    try {
      mav::StoreSysmavPassword(password.Text);
      return true;
    } catch (const std::exception& e) {
      std::string undone;
      try {
        // The service used for listing is gone, so the undo opens its own. A changed user gets the
        // previous password back and a newly created one is deleted. If this fails too, its reason
        // is appended to the first error instead of replacing it.
        mav::db::SecurityService service(host, admin, adminPassword.Text);
        if (change)
          service.ModifyUser(user, before.Text);
        else
          service.DeleteUser(user);
      } catch (const std::exception& back) {
        undone = std::string("\nПрежний пароль на сервер не вернуть, на сервере остался новый: ") + back.what();
      }
      mavArcShowError(ApplicationWindow(),
                      QStringLiteral("Пароль пользователя \"%1\" не изменён: его не записать в настройки: ").arg(name) +
                          QString::fromUtf8(e.what()) + Q(undone));
      return false;
    }
  };
  if (!change) {
    if (Storage->AddNewUser(admin, adminPassword.Text, local, server, user, password.Text)) {
      // keep() comes before the success box, so a change that was taken back is not announced as
      // done.
      if (!keep()) return;
      mavArcShowInformation(ApplicationWindow(), QStringLiteral("Пользователь \"%1\" успешно создан").arg(name));
    } else {
      mavArcShowError(ApplicationWindow(), QStringLiteral("Ошибка создания пользователя \"%1\"").arg(name));
    }
  } else {
    if (Storage->MofifyUser(admin, adminPassword.Text, local, server, user, password.Text)) {
      if (!keep()) return;
      mavArcShowInformation(ApplicationWindow(),
                            QStringLiteral("Пароль пользователя \"%1\" успешно изменён").arg(name));
    } else {
      mavArcShowError(ApplicationWindow(), QStringLiteral("Ошибка изменения пароля пользователя \"%1\"").arg(name));
    }
  }
}

int User_ShowInormationStorage(TmavArcIBStorage* Storage) {
  TfrmStorageInformation window(Storage);
  return window.ShowModal();
}

void User_SweepDataStorage(TmavArcIBStorage* Storage) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
  if (Storage->SweepDataStorage())
    mavArcShowInformation(ApplicationWindow(), QStringLiteral("\"Сбока мусора\" запущена"));
  else
    mavArcShowError(ApplicationWindow(), QStringLiteral("Ошибка запуска \"Сбоки мусора\""));
}

TmavArcReserveOperations SetReserveOperations(TmavArcReserveOperations Operations) {
  // The old pair is moved out as the new one goes in, so a caller can restore it by passing the
  // answer back.
  return std::exchange(ReserveOperations(), std::move(Operations));
}

int User_ShowConfigStorage(TmavArcIBStorage* Storage) {
  TfrmConfigStorage dialog(Storage);
  return dialog.ShowModal();
}

void User_ClearDataStorage(TmavArcIBStorage* Storage) {
  // The form reports through this reference while it is constructed. Starting from false, a form
  // that does not set it is destroyed without being shown.
  bool ok = false;
  TfrmClearDataForm dialog(Storage, ok);
  if (ok) dialog.ShowModal();
}

void User_ExportData(TmavArcIBStorage* Storage) {
  // Works as in User_ClearDataStorage: the constructor decides through ok whether the form is
  // shown.
  bool ok = false;
  TfrmExportDataStorage dialog(Storage, ok);
  if (ok) dialog.ShowModal();
}

void User_ReserveDataStorage(TmavArcIBStorage* Storage, bool ClearFirst) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
  const TmavArcReserveOperations& operations = ReserveOperations();
  // A missing clearing function is skipped, whereas a missing copy function below counts as a
  // failure.
  if (ClearFirst && operations.ClearToDatabaseListRsrvModified) operations.ClearToDatabaseListRsrvModified(Storage);
  // Starts as true, so a copy that succeeds without touching the flag is reported as having had no
  // data. The flag is looked at only after done, so a failure shows the error box whatever its
  // value.
  bool noData = true;
  const bool done = operations.ReserveDataStorage && operations.ReserveDataStorage(Storage, true, 0, 0, true, noData);
  if (!done)
    mavArcShowError(nullptr, QStringLiteral("Ошибка при резервировании данных хранилища"));
  else if (noData)
    mavArcShowWarning(nullptr, QStringLiteral("Нет данных для резервного копирования"));
  else
    mavArcShowInformation(nullptr, QStringLiteral("Резервирование данных хранилища успешно выполнено"));
}

}  // namespace mavArc
