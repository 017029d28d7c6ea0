// The storage object over a real storage: opening, its events, transactions, configuration items,
// flags, creation, dialogs through a recording service, and the application window.
#include <QWidget>

#include "automation/error_info.h"
#include "automation/event_sink.h"
#include "catalogue/aliases.h"
#include "com_storage_fixture.h"
#include "db/script.h"
#include "group_folder.h"
#include "platform/builtin_passwords.h"
#include "storage_dialogs.h"

namespace mavtest {
namespace {

using mav::test::WaitFor;

// Compared as a whole string with the raised error, the recorded one and the argument of event 5,
// so it has to match the library's message letter for letter.
const QString kNoAliasNoPath =
    "Имя псевдонима или путь к хранилищу не заданы. Выберите псевдоним хранилиша или укажите путь к нему.";

//! Writes an alias of the current user into the test's registry.
void WriteAlias(const std::string& name, const std::string& dir) {
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser,
                                    mavArc::TmavArcListAliases::AliasesKey() + "\\" + name, true);
  // The test looks the alias up by the last part of the key. The folder written here is what an
  // open with an empty path ends up using.
  key->WriteString("DatabaseNamePath", dir);
  key->WriteString("ComputerName", "");
}

// The handlers that Listen installs append to heard in the order the events fire. A test clears it
// between steps so that each comparison covers one operation.
class StorageObject : public StorageTest {
protected:
  //! A sink on the storage's events that writes down their ids.
  ComPtr<DispatchSink> Listen(const ComPtr<ImavArcStorage>& storage) {
    // The sink goes back to the test so that it can install handlers of its own. The recording
    // handlers capture the fixture, so no event may fire after it is gone.
    auto sink = DispatchSink::Create(IID_ImavArcStorageEvents);
    auto container = storage.As<IConnectionPointContainer>();
    EXPECT_TRUE(container);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_ImavArcStorageEvents, point.Put()), S_OK);
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    // A later On for the same id takes the place of this handler, and the event is then no longer
    // written to heard.
    for (DISPID id : {1, 2, 3, 4, 5, 201, 202}) sink->On(id, [this, id](EventArgs&) { heard.push_back(id); });
    return sink;
  }
  static VARIANT_BOOL Connected(const ComPtr<ImavArcStorage>& storage) {
    // Starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that
    // succeeds without writing its result fails whichever comparison follows.
    VARIANT_BOOL value = 1;
    EXPECT_EQ(storage->get_Connected(&value), S_OK);
    return value;
  }
  std::vector<DISPID> heard;
};

TEST_F(StorageObject, OpensByPathAndByAliasWithTheConnectionEvents) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  auto sink = Listen(storage);
  EXPECT_EQ(storage->Open("", StorageDir(), "", "", ""), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_TRUE);
  // Event 2 comes first because its sink may still refuse the connection, as the cancelling test
  // shows; event 1 follows once the open goes through.
  EXPECT_EQ(heard, (std::vector<DISPID>{2, 1}));
  QString text;
  EXPECT_EQ(storage->get_AliasName(&text), S_OK);
  EXPECT_EQ(text, "");

  heard.clear();
  EXPECT_EQ(storage->Close(), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_FALSE);
  // Closing keeps the same pattern: 4 is the one that can be refused, 3 comes after it.
  EXPECT_EQ(heard, (std::vector<DISPID>{4, 3}));

  // By alias: the alias set, then an open with an empty path.
  WriteAlias("Испытание", Database().Dir());
  heard.clear();
  EXPECT_EQ(storage->put_AliasName("Испытание"), S_OK);
  EXPECT_EQ(storage->Open("", "", "", "", ""), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_TRUE);
  EXPECT_EQ(heard, (std::vector<DISPID>{2, 1}));
  // The property drives the same connection as Open and Close: 0 disconnects, and -1 connects
  // again from the settings the object still holds, here the alias.
  EXPECT_EQ(storage->put_Connected(0), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_FALSE);
  EXPECT_EQ(storage->put_Connected(-1), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_TRUE);

  // An open by path forgets the alias.
  EXPECT_EQ(storage->Open("", StorageDir(), "", "", ""), S_OK);
  // The object was still connected through the alias when this open came, so the check also covers
  // switching an open storage over to a path.
  EXPECT_EQ(storage->get_AliasName(&text), S_OK);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Connected(storage), VARIANT_TRUE);
}

TEST_F(StorageObject, ErrorsRaiseOrAreOnlyRecordedAsIsThrowErrorSays) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  // IsThrowError is on by default, so a failing open returns DISP_E_EXCEPTION and leaves the
  // details in the error info.
  EXPECT_EQ(storage->Open("", "", "", "", ""), DISP_E_EXCEPTION);
  auto error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Description, kNoAliasNoPath);
  EXPECT_EQ(error->Source, "mavArc.mavArcStorage");
  EXPECT_EQ(error->Guid, IID_ImavArcStorage);

  // With the flag off the same failure returns S_OK. A caller then learns of it only from
  // LastErrorMessage or from the Connected state.
  EXPECT_EQ(storage->put_IsThrowError(0), S_OK);
  EXPECT_EQ(storage->Open("", "", "", "", ""), S_OK);
  // The record of the first failure was already taken above, so an empty answer here shows that
  // the second failure raised nothing.
  EXPECT_FALSE(GetErrorInfo());
  QString text;
  EXPECT_EQ(storage->get_LastErrorMessage(&text), S_OK);
  EXPECT_EQ(text, kNoAliasNoPath);
  EXPECT_EQ(Connected(storage), VARIANT_FALSE);
}

// Sinks answer through the flags: a cancelled open does nothing and succeeds, a kept connection
// stays, a handled error is neither raised nor recorded.
TEST_F(StorageObject, SinksCancelTheConnectAndTheDisconnectAndHandleErrors) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  auto sink = Listen(storage);
  // Argument 0 of event 2 is the permission to go on, passed so that the sink can change it.
  // Setting it to false stops the open, yet the call still reports success.
  sink->On(2, [](EventArgs& args) { args.SetBool(0, false); });
  EXPECT_EQ(storage->Open("", StorageDir(), "", "", ""), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_FALSE);

  // An empty handler replaces the refusing one and leaves the argument as it came, which lets the
  // open proceed.
  sink->On(2, [](EventArgs&) {});
  EXPECT_EQ(storage->Open("", StorageDir(), "", "", ""), S_OK);
  ASSERT_EQ(Connected(storage), VARIANT_TRUE);
  // Event 4 works the same way for closing: false in argument 0 keeps the connection, and Close
  // still returns S_OK.
  sink->On(4, [](EventArgs& args) { args.SetBool(0, false); });
  EXPECT_EQ(storage->Close(), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_TRUE);
  sink->On(4, [](EventArgs&) {});
  EXPECT_EQ(storage->Close(), S_OK);
  EXPECT_EQ(Connected(storage), VARIANT_FALSE);

  QString message;
  // Event 5 carries the message in argument 0 and a handled flag in argument 1. The flag arrives
  // as 0, and setting it to true keeps the error from being raised or recorded.
  sink->On(5, [&](EventArgs& args) {
    message = args.Value(0).AsBstr();
    EXPECT_EQ(args.Value(1).AsI2(), 0);
    args.SetBool(1, true);
  });
  // The earlier opens left their folder in the object. Without clearing it, put_Connected(-1)
  // would connect there again and no error would reach the sink.
  EXPECT_EQ(storage->put_DatabaseNamePath(""), S_OK);
  EXPECT_EQ(storage->put_Connected(-1), S_OK);
  EXPECT_EQ(message, kNoAliasNoPath);
  QString last;
  EXPECT_EQ(storage->get_LastErrorMessage(&last), S_OK);
  EXPECT_EQ(last, "");
}

TEST_F(StorageObject, ConfigurationItemsBelowTheClientRangeAreRefused) {
  auto storage = OpenStorage();
  ASSERT_TRUE(storage);
  // 999 and 1000 are the two sides of the limit: the first is refused with E_FAIL and a message
  // naming the item, the second is accepted.
  EXPECT_EQ(storage->SetConfigItem(999, "нельзя"), E_FAIL);
  EXPECT_EQ(ErrorText(), "Параметр конфигурации 999 не записывается: клиенту доступны параметры с номера 1000");
  // Preset to a visible value, so the empty result must have been written by the call. Reading
  // below the limit is allowed and shows that the refused write left nothing behind.
  QString value = "x";
  EXPECT_EQ(storage->GetConfigItem(999, &value), S_OK);
  EXPECT_EQ(value, "");

  EXPECT_EQ(storage->SetConfigItem(1000, "можно"), S_OK);
  // The same object reads a new item at once, not only once the change event came.
  EXPECT_EQ(storage->GetConfigItem(1000, &value), S_OK);
  EXPECT_EQ(value, "можно");
  // A second storage object has none of the first one's state, so finding the value here shows
  // that it reached the database.
  auto reader = OpenStorage();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetConfigItem(1000, &value), S_OK);
  EXPECT_EQ(value, "можно");
}

TEST_F(StorageObject, SharedTransactionsCommitAndRollBack) {
  auto storage = OpenStorage();
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->StartTransaction(trpWrite), S_OK);
  EXPECT_EQ(storage->SetConfigItem(1101, "отменено"), S_OK);
  EXPECT_EQ(storage->Rollback(), S_OK);
  // The object that made the write is asked first: after the rollback it must not go on answering
  // with the value it had taken in.
  QString rolledBack = "x";
  EXPECT_EQ(storage->GetConfigItem(1101, &rolledBack), S_OK);
  EXPECT_EQ(rolledBack, "");
  // Two starts need two commits. The inner Commit only takes the depth from 2 to 1, and the second
  // one ends the transaction and makes item 1102 lasting.
  EXPECT_EQ(storage->StartTransaction(trpWrite), S_OK);
  EXPECT_EQ(storage->StartTransaction(trpRead), S_OK);  // nested: only the outermost commits
  EXPECT_EQ(storage->SetConfigItem(1102, "записано"), S_OK);
  EXPECT_EQ(storage->Commit(), S_OK);
  EXPECT_EQ(storage->Commit(), S_OK);

  // Checked from a separate object as well: 1101 must be missing and 1102 present in the database
  // itself.
  auto reader = OpenStorage();
  ASSERT_TRUE(reader);
  QString value;
  EXPECT_EQ(reader->GetConfigItem(1101, &value), S_OK);
  EXPECT_EQ(value, "");
  EXPECT_EQ(reader->GetConfigItem(1102, &value), S_OK);
  EXPECT_EQ(value, "записано");
}

// Boolean flags: their defaults, and -1 for true whatever non-zero value was put.
TEST_F(StorageObject, FlagsShowTrueAsMinusOne) {
  using Get = HRESULT (ImavArcStorage::*)(VARIANT_BOOL*);
  using Put = HRESULT (ImavArcStorage::*)(VARIANT_BOOL);
  // One row for each flag: its getter, its setter and the value a fresh object must report. The
  // name goes into the trace, so a failure tells which flag it belongs to.
  struct Case {
    const char* name;
    Get get;
    Put put;
    VARIANT_BOOL initial;
  };
  // A new flag needs its row here with its default, 0 or -1; the loop then takes it through the
  // same checks.
  const Case cases[] = {
      {"IsAutoReloadObjects", &ImavArcStorage::get_IsAutoReloadObjects, &ImavArcStorage::put_IsAutoReloadObjects, 0},
      {"IsThrowError", &ImavArcStorage::get_IsThrowError, &ImavArcStorage::put_IsThrowError, -1},
      {"IsConnectToMainStorage", &ImavArcStorage::get_IsConnectToMainStorage,
       &ImavArcStorage::put_IsConnectToMainStorage, -1},
      {"IsMultiThread", &ImavArcStorage::get_IsMultiThread, &ImavArcStorage::put_IsMultiThread, 0},
      {"IsReadBufferData", &ImavArcStorage::get_IsReadBufferData, &ImavArcStorage::put_IsReadBufferData, -1},
      {"IsSaveStateToRegistry", &ImavArcStorage::get_IsSaveStateToRegistry,
       &ImavArcStorage::put_IsSaveStateToRegistry, 0},
  };
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 5 is neither of the two legal answers, so a getter that leaves the variable alone is noticed
    // on the first comparison.
    VARIANT_BOOL value = 5;
    EXPECT_EQ(((*storage.Get()).*c.get)(&value), S_OK);
    EXPECT_EQ(value, c.initial);
    // Puts 1 on purpose, not VARIANT_TRUE: the getter must answer -1, which shows that the value
    // is normalised and not stored as given.
    EXPECT_EQ(((*storage.Get()).*c.put)(1), S_OK);
    EXPECT_EQ(((*storage.Get()).*c.get)(&value), S_OK);
    EXPECT_EQ(value, VARIANT_TRUE);
    EXPECT_EQ(((*storage.Get()).*c.put)(0), S_OK);
    EXPECT_EQ(((*storage.Get()).*c.get)(&value), S_OK);
    EXPECT_EQ(value, VARIANT_FALSE);
  }
}

TEST_F(StorageObject, SettingsAndHelpersReachTheCore) {
  // This object is never opened, so the settings and helpers below have to work without a
  // connection.
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->put_DatabaseNamePath("/srv/арх"), S_OK);
  EXPECT_EQ(storage->put_ComputerName("archive-host"), S_OK);
  QString text;
  EXPECT_EQ(storage->get_DatabaseNamePath(&text), S_OK);
  EXPECT_EQ(text, "/srv/арх");
  EXPECT_EQ(storage->get_ComputerName(&text), S_OK);
  EXPECT_EQ(text, "archive-host");

  TmavArcEnumTypePeriodRsrv period{};
  EXPECT_EQ(storage->get_RsrvTypePeriod(&period), S_OK);
  EXPECT_EQ(period, tprDay);
  EXPECT_EQ(storage->put_RsrvTypePeriod(tprYear), S_OK);
  EXPECT_EQ(storage->get_RsrvTypePeriod(&period), S_OK);
  EXPECT_EQ(period, tprYear);
  double date = -1;
  EXPECT_EQ(storage->put_RsrvBeginDate(45000), S_OK);
  // 45000 and 45031.5 have exact binary forms, so comparing the doubles for equality is sound, and
  // the half shows that the time of day is not cut off.
  EXPECT_EQ(storage->put_RsrvEndDate(45031.5), S_OK);
  EXPECT_EQ(storage->get_RsrvBeginDate(&date), S_OK);
  EXPECT_EQ(date, 45000);
  EXPECT_EQ(storage->get_RsrvEndDate(&date), S_OK);
  EXPECT_EQ(date, 45031.5);

  int32_t context = -1;
  EXPECT_EQ(storage->put_DefaultHelpContext(4711), S_OK);
  // Reading through a second object is the point of the check: a value kept in the object itself
  // would not show up here.
  auto other = NewStorage();  // one help context for the process
  EXPECT_EQ(other->get_DefaultHelpContext(&context), S_OK);
  EXPECT_EQ(context, 4711);
  // Put back to 0 because the value belongs to the process and would otherwise be seen by tests
  // that run later.
  EXPECT_EQ(storage->put_DefaultHelpContext(0), S_OK);

  // Time shift helpers: above the hour the time is kept unchanged.
  double shifted = 0;
  // 45123.25 has a quarter of a day after the whole part. With tpDay both directions must hand it
  // back as it came, shift argument or not.
  EXPECT_EQ(storage->DateTimeToShiftDateTime(45123.25, tpDay, -1, &shifted), S_OK);
  EXPECT_EQ(shifted, 45123.25);
  EXPECT_EQ(storage->ShiftDateTimeToDateTime(45123.25, tpDay, -1, &shifted), S_OK);
  EXPECT_EQ(shifted, 45123.25);

  // Only success is checked here, since the wording for a code is not compared. OnStartPage
  // likewise has to accept a null pointer.
  EXPECT_EQ(storage->GetStringErrorOverHResultCode(0, &text), S_OK);
  EXPECT_EQ(storage->OnStartPage(nullptr), S_OK);
  EXPECT_EQ(storage->OnEndPage(), S_OK);
}

// Writing registers with the storage manager; with no manager to be had the storage writes alone.
TEST_F(StorageObject, WritingStartsAndStopsWithoutAManager) {
  auto storage = OpenStorage();
  ASSERT_TRUE(storage);
  const QString guid = "{6F1C2E0A-1111-4A2B-9C3D-0123456789AB}";
  EXPECT_EQ(storage->StartWriteData(guid, 0), S_OK);
  EXPECT_EQ(storage->StopWriteData(guid), S_OK);
  // Stopping the same guid twice is not an error, so a caller may stop without tracking whether it
  // already did.
  EXPECT_EQ(storage->StopWriteData(guid), S_OK);  // nothing left to stop
}

TEST_F(StorageObject, CreatesAStorageWithItsAlias) {
  mav::test::ServerWritableDir dir;
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  // On success the call hands over a record that the caller owns and must release with
  // FreeTmavArcAlias; otherwise it sets the pointer to null.
  TmavArcAlias* alias = nullptr;
  ASSERT_EQ(storage->CreateNewStorage(QString::fromStdString(dir.Path()), "", "Новое", "Новое хранилище", &alias),
            S_OK);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->Name, "Новое хранилище");
  EXPECT_EQ(alias->ComputerName, "");
  EXPECT_FALSE(alias->DatabaseNamePath.isEmpty());
  FreeTmavArcAlias(alias);

  // The alias opens it.
  EXPECT_EQ(storage->put_AliasName("Новое хранилище"), S_OK);
  EXPECT_EQ(storage->Open("", "", "", "", ""), S_OK);
  VARIANT_BOOL connected = 0;
  EXPECT_EQ(storage->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  EXPECT_EQ(storage->Close(), S_OK);

  // The same alias again.
  mav::test::ServerWritableDir second;
  // A value that is neither null nor a real record, so the null expected afterwards proves that
  // the failing call wrote the pointer. It must never be dereferenced or freed.
  alias = reinterpret_cast<TmavArcAlias*>(1);
  EXPECT_EQ(storage->CreateNewStorage(QString::fromStdString(second.Path()), "", "Второе", "Новое хранилище", &alias),
            DISP_E_EXCEPTION);
  EXPECT_EQ(alias, nullptr);
  EXPECT_EQ(ErrorText(), "Псевдоним с именем \"Новое хранилище\" уже создан");
  // Only recorded: no record of the alias made before for the first storage.
  EXPECT_EQ(storage->put_IsThrowError(0), S_OK);
  alias = reinterpret_cast<TmavArcAlias*>(1);
  EXPECT_EQ(storage->CreateNewStorage(QString::fromStdString(second.Path()), "", "Второе", "Новое хранилище", &alias),
            S_OK);
  EXPECT_EQ(alias, nullptr);
  QString last;
  EXPECT_EQ(storage->get_LastErrorMessage(&last), S_OK);
  EXPECT_EQ(last, "Псевдоним с именем \"Новое хранилище\" уже создан");
  EXPECT_EQ(storage->put_IsThrowError(-1), S_OK);

  // Without an alias name no record comes back.
  mav::test::ServerWritableDir third;
  alias = reinterpret_cast<TmavArcAlias*>(1);
  EXPECT_EQ(storage->CreateNewStorage(QString::fromStdString(third.Path()), "", "Третье", "", &alias), S_OK);
  EXPECT_EQ(alias, nullptr);

  // Only these two folders received a database, since both attempts in the second one were refused
  // over the alias. The drop comes before the folder objects go out of scope.
  for (const std::string& path : {dir.Path(), third.Path()}) {
    mav::test::DropDatabaseIfThere("127.0.0.1:" + path + "/" + mavArc::mavArcDefaultDatabaseFile);
  }
}

// An operator makes a storage through the object in an administrator's folder that his group
// shares (set-group-id, as the installation lays out a storage folder but for another group): what
// the creation makes is his and the server's alone, so that another member of the group neither
// reads nor changes the database, nor plants or moves anything beside it. A group that the other
// one has as his primary group is no less shared though it lists nobody: a maker with no group of
// his own is refused there with the folder named, and nothing is left.
TEST_F(StorageObject, AStorageMadeInAGroupsFolderIsOnlyItsMakersAndTheServers) {
  // The test changes its effective user and creates files for a database server's group, so it is
  // skipped where either is impossible.
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  if (!::getgrnam("firebird")) GTEST_SKIP() << "no database server group";
  // Opened to 0755 on the next line, because the other users must be able to pass through this
  // folder to reach the shared one inside it.
  TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const struct {
    const char* name;
    mav::test::GroupWay way;
    bool made;
  } cases[] = {
      {"a group that lists both users", mav::test::GroupWay::Listed, true},
      {"a group both users have as their primary group, listing nobody", mav::test::GroupWay::Primary, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row its own folder, group and alias name ("c1", "c2"), so the alias made in the
    // first row cannot cause the refusal expected in the second.
    const std::string tag = "c" + std::to_string(++row);
    mav::test::GroupFolder shared(temp.path(), "shared" + tag, tag, "", c.way);
    ASSERT_TRUE(shared.Ok());
    // His alias goes into the test's registry, which he may write for the test.
    ASSERT_EQ(QProcess::execute("chown", {"-R", QString::number(shared.maker.uid), Dir()}), 0);
    const std::filesystem::path storage = shared.folder / "x";
    const std::string database = (storage / mavArc::mavArcDefaultDatabaseFile).string();
    // Declared outside the block below so that the outcome survives it. E_FAIL stands until the
    // creation has really returned something.
    HRESULT made = E_FAIL;
    QString error;
    {
      // The maker's identity lasts for this block only. Locals go in reverse order, so the storage
      // object is released while it still holds, and the checks after the block run as the
      // original user.
      mav::test::ActingAs as(shared.maker);
      ASSERT_TRUE(as.Ok());
      auto object = NewStorage();
      ASSERT_TRUE(object);
      TmavArcAlias* alias = nullptr;
      made = object->CreateNewStorage(QString::fromStdString(storage.string()), "", "Общее",
                                      QString::fromStdString("Общее хранилище " + tag), &alias);
      error = ErrorText();
      if (alias) FreeTmavArcAlias(alias);
    }
    std::printf("%s: folder %s, database %s\n", c.name, mav::test::GroupFolder::Described(storage).c_str(),
                mav::test::GroupFolder::Described(database).c_str());
    // Checked for both rows, before they part: OtherCan answers with an empty text when the other
    // member of the group can do nothing there.
    EXPECT_EQ(shared.OtherCan(storage), "");
    if (!c.made) {
      // The refusal must name the folder, its owner and the group, which tells the user what to
      // change.
      EXPECT_NE(made, S_OK);
      EXPECT_TRUE(error.contains(QString::fromStdString("Папку \"" + storage.string() +
                                                        "\" может изменить другой пользователь (владелец " +
                                                        shared.maker.Name() + ", группа " + shared.group)))
          << error.toStdString();
      EXPECT_FALSE(std::filesystem::exists(storage));
      // Expected to find nothing; it clears up if the creation went through against expectation,
      // so a failed run leaves no database behind.
      mav::test::DropDatabaseIfThere("127.0.0.1:" + database);
      continue;
    }
    EXPECT_EQ(made, S_OK) << error.toStdString();
    EXPECT_TRUE(std::filesystem::exists(database));
    struct stat st {};
    ASSERT_EQ(::stat(storage.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, shared.maker.uid);
    // Files made in a set-group-id folder inherit its group, so the group of the new folder is
    // looked at apart from its owner.
    EXPECT_NE(st.st_gid, shared.maker.groupId);
    // The mask picks the bits for everyone else: 0770 & 07 gives 0 and passes, while 0775 & 07
    // gives 5 and fails.
    EXPECT_EQ(st.st_mode & 07, 0u);
    mav::test::DropDatabaseIfThere("127.0.0.1:" + database);
  }
}

// A dialog service that writes down its calls and answers what the test sets.
class RecordingDialogs final : public mav::mavarc::StorageDialogService {
public:
  // The answer is whatever the test put in the field; left empty, it stands for a dialog the user
  // cancelled.
  QString CreateNewStorage(const mav::mavarc::DialogPlace& place) override {
    Note(place, "CreateNewStorage");
    return answer;
  }
  void ViewBooks(const mav::mavarc::DialogPlace& place, mavArc::TmavArcIBStorage* storage, int book) override {
    // A missing storage pointer changes the recorded text, so the plain "ViewBooks 8" expected
    // later also proves that a storage was passed.
    Note(place, "ViewBooks " + QString::number(book) + (storage ? "" : " without storage"));
  }
  void AddNewUser(const mav::mavarc::DialogPlace& place, mavArc::TmavArcIBStorage*, const QString& adminUser,
                  const QString& adminPassword, const QString& userName, const QString& userPassword) override {
    Note(place, "AddNewUser " + adminUser + " " + userName);
    // The passwords are compared at once and only the outcome is kept, so they do not appear in
    // the recorded calls or in failure output.
    passwordsInForce = adminPassword.toStdString() == mav::SysdbaPassword() &&
                       userPassword.toStdString() == mav::SysmavPassword();
  }
  QString ShowListAliases(const mav::mavarc::DialogPlace& place, mavArc::TmavArcIBStorage*, bool connect,
                          bool goConnect, bool readOnly) override {
    // Each bool becomes a digit in parameter order: connect, no goConnect and readOnly give
    // "ShowListAliases 101".
    Note(place, QString("ShowListAliases %1%2%3").arg(connect).arg(goConnect).arg(readOnly));
    return answer;
  }
  QString ShowListGroups(const mav::mavarc::DialogPlace& place, mavArc::TmavArcIBStorage*, bool select,
                         bool rememberPlacement, bool allPars, bool editAllowed) override {
    Note(place, QString("ShowListGroups %1%2%3%4").arg(select).arg(rememberPlacement).arg(allPars).arg(editAllowed));
    return answer;
  }

  QStringList calls;
  QString caption;
  QWidget* parent = nullptr;
  QString answer;
  bool passwordsInForce = false;

private:
  // The calls pile up, while the caption and parent are overwritten each time, so a test sees the
  // place of the latest dialog only.
  void Note(const mav::mavarc::DialogPlace& place, const QString& call) {
    calls << call;
    caption = place.Caption;
    parent = place.Parent;
  }
};

// Installs the recording service for the whole process through the library's exported function, so
// the storage objects made in a test call it in place of real dialogs.
class StorageDialogs : public StorageObject {
protected:
  void SetUp() override {
    StorageObject::SetUp();
    install = Export<mav::mavarc::SetStorageDialogsFn>("mavArcSetStorageDialogs");
    ASSERT_TRUE(install);
    install(&dialogs);
  }
  // The service goes first, because the library holds a pointer to a member of this fixture. Zero
  // is then put until the handle reads back as zero, so no window carries over into the next test.
  // It also runs when SetUp failed, hence the check of install.
  void TearDown() override {
    if (install) install(nullptr);
    while (MainWindowHandle() != 0) SetMainWindowHandle(0);
    StorageObject::TearDown();
  }
  // Goes through a fresh object each time, which works because the main window handle is shared by
  // the process and not kept in one storage.
  int32_t MainWindowHandle() {
    int32_t handle = -1;
    auto storage = NewStorage();
    EXPECT_EQ(storage->get_MainWindowHandle(&handle), S_OK);
    return handle;
  }
  void SetMainWindowHandle(int32_t handle) {
    auto storage = NewStorage();
    EXPECT_EQ(storage->put_MainWindowHandle(handle), S_OK);
  }
  RecordingDialogs dialogs;
  mav::mavarc::SetStorageDialogsFn install = nullptr;
};

TEST_F(StorageDialogs, MembersCallTheServiceAndAnswerWithItsChoice) {
  WriteAlias("Выбранный", "/srv/выбранный");
  auto storage = NewStorage();
  ASSERT_TRUE(storage);

  TmavArcAlias* alias = reinterpret_cast<TmavArcAlias*>(1);
  EXPECT_EQ(storage->User_CreateNewStorage(&alias), S_OK);  // cancelled
  EXPECT_EQ(alias, nullptr);
  // The service returns only a name. The object looks it up among the registered aliases and
  // builds the record from what WriteAlias stored.
  dialogs.answer = "Выбранный";
  EXPECT_EQ(storage->User_CreateNewStorage(&alias), S_OK);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->Name, "Выбранный");
  EXPECT_EQ(alias->DatabaseNamePath, "/srv/выбранный");
  FreeTmavArcAlias(alias);

  EXPECT_EQ(storage->User_ShowListAliases(-1, 0, 1, &alias), S_OK);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->Name, "Выбранный");
  FreeTmavArcAlias(alias);
  // A name with no registered alias is not an error: the call succeeds and must replace the old
  // pointer with null.
  dialogs.answer = "Нет такого";
  EXPECT_EQ(storage->User_ShowListAliases(0, -1, 0, &alias), S_OK);
  EXPECT_EQ(alias, nullptr);

  // Only the low byte picks the book: 0x108 & 0xFF is 8, so the service hears "ViewBooks 8".
  EXPECT_EQ(storage->User_ViewBooksStorage(static_cast<TmavArcEnumViewBooks>(0x108)), S_OK);  // low byte
  EXPECT_EQ(storage->User_AddNewUser(), S_OK);
  EXPECT_TRUE(dialogs.passwordsInForce);

  // The object's own flag says whether the window keeps its placement.
  dialogs.answer = "Группа";
  QString group;
  // The second argument arrives as select and the other two as allPars and editAllowed, so -1, 0,
  // -1 is recorded as 0011. The second digit, rememberPlacement, comes from IsSaveStateToRegistry.
  EXPECT_EQ(storage->User_ShowListGroups(-1, 0, -1, &group), S_OK);
  EXPECT_EQ(group, "Группа");
  EXPECT_EQ(storage->put_IsSaveStateToRegistry(-1), S_OK);
  // With that flag now on, 0, -1, 0 becomes 1100. A null result pointer is allowed when the caller
  // does not want the answer.
  EXPECT_EQ(storage->User_ShowListGroups(0, -1, 0, nullptr), S_OK);

  // Compared as one list, so an extra, missing or reordered call fails too. The first of the two
  // CreateNewStorage entries is the cancelled one.
  EXPECT_EQ(dialogs.calls, (QStringList{"CreateNewStorage", "CreateNewStorage", "ShowListAliases 101",
                                        "ShowListAliases 010", "ViewBooks 8", "AddNewUser SYSDBA SYSMAV",
                                        "ShowListGroups 0011", "ShowListGroups 1100"}));
}

// Dialogs belong to the window the host names: put, put, restore.
TEST_F(StorageDialogs, MainWindowHandleGivesTheDialogsTheirOwnerAndCaption) {
  QWidget first, second;
  first.setWindowTitle("Просмотр архивов");
  second.setWindowTitle("Отчёты");
  const int32_t h1 = WindowHandle(&first), h2 = WindowHandle(&second);
  auto storage = NewStorage();
  ASSERT_TRUE(storage);

  // Each put keeps the handle before it, which is what lets RestoreMainWindowHandle return from
  // the second window to the first.
  EXPECT_EQ(storage->put_MainWindowHandle(h1), S_OK);
  EXPECT_EQ(storage->put_MainWindowHandle(h2), S_OK);
  EXPECT_EQ(MainWindowHandle(), h2);
  EXPECT_EQ(storage->User_ShowListGroups(0, 0, 0, nullptr), S_OK);
  // The owner and the caption are both taken from the window behind the current handle, so they
  // have to change together.
  EXPECT_EQ(dialogs.parent, &second);
  EXPECT_EQ(dialogs.caption, "Отчёты");

  EXPECT_EQ(storage->RestoreMainWindowHandle(), S_OK);
  EXPECT_EQ(MainWindowHandle(), h1);
  EXPECT_EQ(storage->User_ShowListGroups(0, 0, 0, nullptr), S_OK);
  EXPECT_EQ(dialogs.parent, &first);
  EXPECT_EQ(dialogs.caption, "Просмотр архивов");

  // A handle of no window of this process is kept and changes nothing else.
  EXPECT_EQ(storage->put_MainWindowHandle(0x51234), S_OK);
  EXPECT_EQ(MainWindowHandle(), 0x51234);
  EXPECT_EQ(storage->User_ShowListGroups(0, 0, 0, nullptr), S_OK);
  EXPECT_EQ(dialogs.parent, nullptr);
  EXPECT_EQ(dialogs.caption, "Просмотр архивов");
}

}  // namespace
}  // namespace mavtest
