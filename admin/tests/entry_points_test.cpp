// The dialog entry points, each opened through its function and closed the ways a user can.
#include <gtest/gtest.h>

#include <QDialog>
#include <functional>

#include "admin/alias_forms.h"
#include "admin/login_forms.h"
#include "admin/storage_forms.h"
#include "admin/storage_information.h"
#include "admin/user_dialogs.h"
#include "admin/view_books.h"
#include "admin/view_group_forms.h"
#include "catalogue/par_book.h"
#include "modal_driver.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

// What the caller holds before the call. The texts are recognisable, so any write by a dialog
// shows up. flag starts true and local starts false, so that a dialog which sets them has to flip
// them.
struct Outs {
  std::string user = "как было";
  std::string password = "старый";
  bool local = false;
  std::string server = "сервер";
  std::string alias = "псевдоним";
  bool flag = true;
};

// One row of the table: which function to call, which window it must open, how that window is
// closed, and what the caller must then see.
struct Case {
  const char* name;
  //! Calls the entry point; its answer as an int (true 1, a chosen alias 1, nothing 0).
  std::function<int(TmavArcIBStorage*, Outs&)> call;
  // Compared with the meta-object's class name, which includes the namespace.
  const char* window;
  std::function<void(QWidget*)> close;
  int expected;
  std::function<void(const Outs&)> check;
};

// Adapts an action on a concrete dialog class to the plain QWidget step the driver runs. A window
// of another class is closed untouched, so the modal call returns and the row fails on its checks
// instead of hanging.
template <class W>
std::function<void(QWidget*)> On(std::function<void(W*)> act) {
  return [act](QWidget* widget) {
    if (auto* window = qobject_cast<W*>(widget)) return act(window);
    widget->close();
  };
}

// Takes the same route as Escape in a QDialog. The cast is unchecked, so it may only be used on
// rows whose window is a QDialog.
void Reject(QWidget* widget) { static_cast<QDialog*>(widget)->reject(); }

const Outs kUnchanged;

// Leaves flag out: the one case that passes it to an entry point reports it through its int answer
// instead.
void Unchanged(const Outs& o) {
  EXPECT_EQ(o.user, kUnchanged.user);
  EXPECT_EQ(o.password, kUnchanged.password);
  EXPECT_EQ(o.local, kUnchanged.local);
  EXPECT_EQ(o.server, kUnchanged.server);
  EXPECT_EQ(o.alias, kUnchanged.alias);
}

class EntryPointsTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::SetApplicationTitle("Точки входа");
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    // One parameter, so the storage behind the dialogs isn't empty.
    storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
  }
  void TearDown() override {
    mav::SetApplicationTitle("");
    storage.Close();
  }
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
};

}  // namespace

TEST_F(EntryPointsTest, EachEntryPointAnswersHowItsDialogClosed) {
  // The bool answers become 1 or 0, so these rows fit the same int column as the rows that return
  // modal results.
  auto login = [](TmavArcIBStorage*, Outs& o) { return User_GetLogin(o.user, o.password) ? 1 : 0; };
  auto prompt = [](TmavArcIBStorage*, Outs& o) { return User_LoginPromptExecute(o.user, o.password) ? 1 : 0; };
  auto extended = [](TmavArcIBStorage*, Outs& o) {
    return User_GetLoginExtended(o.user, o.password, o.local, o.server) ? 1 : 0;
  };
  // Serves the extended dialog too, since qobject_cast accepts derived classes. Only the password
  // is typed: the name comes prefilled from Outs, and the extended dialog starts on the local
  // server, so it needs no server name.
  auto typeLogin = On<TfrmLogin>([](TfrmLogin* w) {
    w->edtPassword->setText("новый");
    w->btnOK->click();
  });
  auto loggedIn = [](const Outs& o) {
    EXPECT_EQ(o.user, kUnchanged.user);
    EXPECT_EQ(o.password, "новый");
  };
  const std::vector<Case> cases{
      {"GetLogin OK", login, "mavArc::TfrmLogin", typeLogin, 1, loggedIn},
      {"GetLogin Cancel", login, "mavArc::TfrmLogin", Reject, 0, Unchanged},
      {"LoginPromptExecute OK", prompt, "mavArc::TfrmLogin", typeLogin, 1, loggedIn},
      {"LoginPromptExecute Cancel", prompt, "mavArc::TfrmLogin", Reject, 0, Unchanged},
      {"GetLoginExtended OK", extended, "mavArc::TfrmLoginExtended", typeLogin, 1,
       [](const Outs& o) {
         // All three outputs are written on OK: local turns from false to true, and "сервер" is
         // replaced by the empty text of a server field nobody filled in.
         EXPECT_EQ(o.password, "новый");
         EXPECT_TRUE(o.local);
         EXPECT_EQ(o.server, "");
       }},
      {"GetLoginExtended Cancel", extended, "mavArc::TfrmLoginExtended", Reject, 0, Unchanged},
      {"ShowInormationStorage OK", [](TmavArcIBStorage* s, Outs&) { return User_ShowInormationStorage(s); },
       "mavArc::TfrmStorageInformation", On<TfrmStorageInformation>([](auto* w) { w->btnClose->click(); }), mrOk,
       Unchanged},
      // Escape closes the information window as "Закрыть" does.
      {"ShowInormationStorage Escape", [](TmavArcIBStorage* s, Outs&) { return User_ShowInormationStorage(s); },
       "mavArc::TfrmStorageInformation", Reject, mrOk, Unchanged},
      {"ViewBooksStorage OK", [](TmavArcIBStorage* s, Outs&) { return User_ViewBooksStorage(vbParBook, s); },
       "mavArc::TfrmViewBooks", On<TfrmViewBooks>([](auto* w) { w->SetModalResult(mrOk); }), mrOk, Unchanged},
      {"ViewBooksStorage Cancel", [](TmavArcIBStorage* s, Outs&) { return User_ViewBooksStorage(vbNone, s); },
       "mavArc::TfrmViewBooks", Reject, mrCancel, Unchanged},
      {"DropStorage Cancel", [](TmavArcIBStorage*, Outs&) { return User_DropStorage(); }, "mavArc::TfrmDeleteStorage",
       Reject, mrCancel, Unchanged},
      // The dialog empties the caller's alias text from the start.
      {"CreateNewStorage Cancel", [](TmavArcIBStorage*, Outs& o) { return User_CreateNewStorage(o.alias); },
       "mavArc::TfrmNewStorage", Reject, mrCancel, [](const Outs& o) { EXPECT_EQ(o.alias, ""); }},
      {"ShowListAliases Close",
       [](TmavArcIBStorage* s, Outs&) { return User_ShowListAliases(false, false, true, s) ? 1 : 0; },
       "mavArc::TfrmListAliases", On<TfrmListAliases>([](auto* w) { w->btnClose->click(); }), 0, Unchanged},
      {"ShowAddNewGroup Cancel",
       [](TmavArcIBStorage* s, Outs& o) {
         // flag goes in as true, so the expected 0 proves that the cancelled dialog cleared it.
         User_ShowAddNewGroup("не используется", s, o.flag);
         return o.flag ? 1 : 0;
       },
       "mavArc::TfrmViewGroup", Reject, 0, Unchanged},
      {"ShowListGroups Cancel",
       [](TmavArcIBStorage* s, Outs& o) {
         // There is no answer to pass on, so the fixed 0 only fills the column; the row rests on
         // the window's class and the unchanged texts.
         User_ShowListGroups(s, o.alias, true, false, true, true);
         return 0;
       },
       "mavArc::TfrmViewGroups", Reject, 0, Unchanged},
  };
  // Each row gets its own Outs and its own driver, so neither values nor unused steps leak into
  // the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outs outs;
    std::string opened;
    mavtest::ModalDriver driver;
    // Queued before the call, because the call blocks in the dialog's own event loop until this
    // step, run by the driver's timer, closes the window.
    driver.Then([&](QWidget* widget) {
      // Noted before closing, while the widget is certain to exist.
      opened = widget->metaObject()->className();
      c.close(widget);
    });
    EXPECT_EQ(c.call(&storage, outs), c.expected);
    EXPECT_EQ(opened, c.window);
    // A step still pending would mean that no window opened; an entry in Unexpected, that a second
    // one followed the first.
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected.empty());
    c.check(outs);
  }
  // Checked once after the loop: none of the openings and closings may leave an error text in the
  // shared storage.
  EXPECT_TRUE(storage.LastErrorMessage.empty()) << storage.LastErrorMessage;
}
