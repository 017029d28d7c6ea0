// The view control over its form: settings by dispatch id with the property-notify rule, the
// events of the form to the sinks, the pages filling from a storage, the periods list.
#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest/QTest>

#include <algorithm>
#include <set>

#include "archive_objects_fixture.h"
#include "view_control_fixture.h"

namespace mavtest {
namespace {

using mav::test::WaitFor;

// 18 March 2026, noon.
constexpr double kDay = 46099.5;
// Dates are counted in days, with the time as the fraction, so an hour is 1/24. Around kDay, which
// is noon, kDay - kHour is 11:00 and kDay + kHour is 13:00.
constexpr double kHour = 1.0 / 24;

// Adds a view control to the archive fixture, so a test can write records through the storage
// objects and then look at the widgets that show them.
class ViewControlForm : public ArchiveObjects {
protected:
  // The control goes first, while the storage it may still hold is there; the base fixture is torn
  // down after it.
  void TearDown() override {
    view.Reset();
    ArchiveObjects::TearDown();
  }
  // Reports a failed creation without stopping and then returns an empty pointer, which is why the
  // tests follow it with ASSERT_TRUE(view).
  ComPtr<ImavArcViewX> NewView() {
    ComPtr<ImavArcViewX> control;
    EXPECT_EQ(CreateObject("mavArc.mavArcView", IID_ImavArcViewX, control.PutVoid()), S_OK);
    return control;
  }
  // Returns the cookie of the connection, or 0 when the point was not found. The tests below drop
  // it and never disconnect, so a sink stays connected while the control lives.
  static uint32_t Connect(const ComPtr<ImavArcViewX>& control, const IID& iid, IUnknown* sink) {
    auto container = control.As<IConnectionPointContainer>();
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(iid, point.Put()), S_OK);
    uint32_t cookie = 0;
    if (point) EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
  }
  // The interface pointer is a temporary; the widget stays valid through the control held in view,
  // so view must be set before this is called.
  QWidget* Form() { return view.As<IControl>()->Widget(); }
  QTabWidget* Tabs() { return Form()->findChild<QTabWidget*>(); }
  //! The rows shown on the page of that tab text; -1 without the page.
  int Rows(const QString& tab) {
    // A form without a tab widget skips the loop and ends in -1, the same answer as for an unknown
    // tab text.
    QTabWidget* tabs = Tabs();
    for (int i = 0; tabs && i < tabs->count(); ++i) {
      if (tabs->tabText(i) != tab) continue;
      auto* tree = tabs->widget(i)->findChild<QTreeView*>();
      // A page without a tree or model gives -1, while 0 means a page that is there but has no
      // rows. Tests expecting 0 therefore also prove that the page exists.
      return tree && tree->model() ? tree->model()->rowCount() : -1;
    }
    return -1;
  }
  QStringList TabTexts() {
    QStringList texts;
    for (int i = 0; i < Tabs()->count(); ++i) texts << Tabs()->tabText(i);
    return texts;
  }

  ComPtr<ImavArcViewX> view;
};

Variant Get(IDispatch* target, DISPID id) {
  Variant value;
  EXPECT_EQ(InvokeGet(target, id, &value), S_OK) << id;
  return value;
}
// Turns a value into text so that settings of different types compare in one way. Booleans are
// read as 16-bit integers, so true shows as -1. Nine decimals of a day are finer than a tenth of a
// millisecond. A type not listed shows only its number, not its value.
QString Show(const Variant& v) {
  switch (v.Type()) {
    case VT_BOOL:
    case VT_I2:
      return QString::number(v.AsI2());
    case VT_I4:
      return QString::number(v.AsI4());
    case VT_BSTR:
      return v.AsBstr();
    case VT_R8:
    case VT_DATE:
      return QString::number(v.AsR8(), 'f', 9);
    default:
      return QString("vt %1").arg(v.Type());
  }
}

// One setting and what is expected of it. The put value must differ from the initial one, or a
// refused put could not be told from one that was taken.
struct SettingCase {
  DISPID id;
  Variant initial;  //!< the value of a new control
  Variant value;    //!< a value to put
  bool notified;    //!< puts ask the property-notify sinks first
};

// By dispatch id, as the viewer drives the control: defaults, puts refused by a sink, puts
// taken and announced.
TEST_F(ViewControlForm, SettingsByDispatchIdWithTheNotifyRule) {
  view = NewView();
  ASSERT_TRUE(view);
  auto sink = NotifySink::Create();
  Connect(view, IID_IPropertyNotifySink, sink.Get());
  // Borrowed from view without a reference of its own, so it is good only while view holds the
  // control.
  IDispatch* target = view.Get();

  // The rows marked true go through a refused put and then an accepted one. The five marked false,
  // at the end, get only the accepted put and must stay silent towards the sink.
  const std::vector<SettingCase> cases = {
      {228, Variant::I4(0), Variant::I4(2), true},                                   // TypeQueryDateTime
      {229, Variant::Bstr("Все параметры"), Variant::Bstr("Котёл || Насос"), true},  // NameViewGroup
      {230, Variant::I4(0), Variant::I4(3), true},                                   // TypePeriod
      {231, Variant::I4(0), Variant::I4(5), true},                                   // Period
      {232, Variant::Bool(true), Variant::Bool(false), true},                        // IsShowPeriodicAnalogs
      {236, Variant::Bool(true), Variant::Bool(false), true},                        // IsShowEvents
      {238, Variant::Bool(true), Variant::Bool(false), true},                        // IsShowGraphics
      {244, Variant::Bool(true), Variant::Bool(false), true},                        // IsShiftDateTime
      {245, Variant::I4(2), Variant::I4(4), true},                                   // NumberSignPeriodicAnalog
      {246, Variant::I4(2), Variant::I4(1), true},                                   // NumberSignNoPeriodicAnalog
      {249, Variant::Bool(true), Variant::Bool(false), true},                        // IsAutoUpdatePeriodicAnalogs
      {254, Variant::Bool(true), Variant::Bool(false), true},                        // IsAutoUpdateLogBookOG
      {255, Variant::I4(1), Variant::I4(3), true},                                   // LastCountTime
      {256, Variant::I4(4), Variant::I4(5), true},                                   // LastTypeTime
      {257, Variant::I2(1), Variant::I2(12), true},                                  // LastMonth
      {271, Variant::I4(60), Variant::I4(15), true},                                 // MinIntervalUpdatePeriodicAnalogs
      {276, Variant::I4(60), Variant::I4(90), true},                                 // MinIntervalUpdateLogBookOG
      {278, Variant::I4(0), Variant::I4(1), true},                                   // RecalculationValuePeriodicAnalog
      {286, Variant::Bool(false), Variant::Bool(true), true},                        // IsHideTabs
      {291, Variant::Bool(false), Variant::Bool(true), true},                        // IsSetViewGroupFilter...
      {310, Variant::Bool(false), Variant::Bool(true), true},                        // IsHidePeriodicAnalogNoDataRow
      {312, Variant::Bool(false), Variant::Bool(true), true},                        // IsShowLastRecordNoPeriodicAnalog
      {315, Variant::Bool(false), Variant::Bool(true), true},                        // IsPeriodicCounterNullUndef
      {202, Variant::Bool(false), Variant::Bool(true), true},                        // AutoScroll
      {205, Variant::I4(0), Variant::I4(3), true},                                   // BorderWidth
      {212, Variant::Bstr(""), Variant::Bstr("help.chm"), true},                     // HelpFile
      {331, Variant::Bool(true), Variant::Bool(false), false},                       // ShowCustomBgColors
      {332, Variant::I4(0), Variant::I4(2), false},                                  // CustomTypePeriod
      {334, Variant::I4(0), Variant::I4(7), false},                                  // CustomPeriod
      {335, Variant::Bool(false), Variant::Bool(true), false},                       // IsShowPeriodicAnalogCodePar
      {336, Variant::Bool(false), Variant::Bool(true), false},                       // IsShowPeriodicCounterCodePar
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Show(Get(target, c.id)), Show(c.initial));
    if (c.notified) {
      sink->refuse = true;
      sink->Clear();
      // S_FALSE is a success code, so a caller testing only for failure would miss the refusal.
      // The sink must have been asked once and told of no change, and the setting must still read
      // as its initial value.
      EXPECT_EQ(InvokePut(target, c.id, c.value), S_FALSE);
      EXPECT_EQ(sink->requested, std::vector<DISPID>{c.id});
      EXPECT_TRUE(sink->changed.empty());
      EXPECT_EQ(Show(Get(target, c.id)), Show(c.initial));
    }
    // Clearing the lists drops the request recorded by the refused put, so what follows shows the
    // accepted put alone.
    sink->refuse = false;
    sink->Clear();
    EXPECT_EQ(InvokePut(target, c.id, c.value), S_OK);
    EXPECT_EQ(Show(Get(target, c.id)), Show(c.value));
    // An accepted put announces its id exactly once; a setting outside the rule announces nothing
    // even though its value changed.
    EXPECT_EQ(sink->changed, c.notified ? std::vector<DISPID>{c.id} : std::vector<DISPID>{});
  }

  // The form's handle for callers of the same process.
  int32_t handle = 0;
  // The handle is a 32-bit integer, too narrow for a pointer in a 64-bit build. It stands for the
  // form through the handle table, which must lead back to the same widget.
  EXPECT_EQ(view->get_VCLObject(&handle), S_OK);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(HandleTable::Resolve(handle, HandleKind::ViewForm), static_cast<void*>(Form()));
}

TEST_F(ViewControlForm, DateTextsUseFixedFormatsAndRefuseNoDate) {
  view = NewView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->put_BeginDateStr("05.03.2026 7:08:09"), S_OK);
  double begin = 0;
  EXPECT_EQ(view->get_BeginDate(&begin), S_OK);
  // 46086 is 5 March 2026. The time 7:08:09 is 25689 seconds, or about 0.29733 of a day. The
  // tolerance of 1e-8 day is just under a millisecond.
  EXPECT_NEAR(begin, 46086.0 + (7 * 3600 + 8 * 60 + 9) / 86400.0, 1e-8);
  QString text;
  EXPECT_EQ(view->get_BeginDateStr(&text), S_OK);
  EXPECT_EQ(text, "05.03.2026 7:08:09");

  // Three ways to be no date: plain words, a day and month out of range, and an empty text. Each
  // must fail instead of being taken as some default date.
  for (const QString bad : {"не дата", "32.13.2026 1:00:00", ""}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(view->put_BeginDateStr(bad), DISP_E_EXCEPTION);
    auto error = GetErrorInfo();
    // Fatal, because the error is dereferenced below. Beyond a text, it must name the interface
    // and the ProgID it came from.
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->Description.isEmpty());
    EXPECT_EQ(error->Guid, IID_ImavArcViewX);
    EXPECT_EQ(error->Source, "mavArc.mavArcView");
    double kept = 0;
    EXPECT_EQ(view->get_BeginDate(&kept), S_OK);
    // Compared exactly, since a refused put must leave the stored number alone and not write back
    // a rounded one.
    EXPECT_EQ(kept, begin);
  }
}

// A host parents the control's widget, hands it a storage and sees the pages fill: under
// BeginUpdate switching IsActive on reads nothing, EndUpdate reads.
TEST_F(ViewControlForm, HostSeesThePagesFillAfterEndUpdate) {
  StartWriting();
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  // Three records two minutes apart at most, two for parA and one for parB. They all lie within
  // the hour on either side of kDay asked for below, hence the three rows expected.
  ASSERT_EQ(analog->AddAnalog(parA, kDay, 1.5, 192), S_OK);
  ASSERT_EQ(analog->AddAnalog(parB, kDay + kMinute, 2.5, 192), S_OK);
  ASSERT_EQ(analog->AddAnalog(parA, kDay + 2 * kMinute, 3.5, 192), S_OK);

  QWidget host;
  host.resize(800, 600);
  view = NewView();
  ASSERT_TRUE(view);
  // The form becomes a child of a host on the stack. A Qt parent deletes its children, so the form
  // must be detached before host goes out of scope, as the last line of the test does.
  Form()->setParent(&host);
  host.show();

  EXPECT_EQ(view->set_IStorage(storage.Get()), S_OK);
  EXPECT_EQ(view->put_BeginDate(kDay - kHour), S_OK);
  EXPECT_EQ(view->put_EndDate(kDay + kHour), S_OK);
  EXPECT_EQ(view->BeginUpdate(), S_OK);
  EXPECT_EQ(view->put_IsActive(VARIANT_TRUE), S_OK);
  // Lets queued work run before the rows are counted; otherwise 0 could merely mean that a read
  // had not had its turn yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(Rows("Аналоги по изменению"), 0);
  EXPECT_EQ(view->EndUpdate(), S_OK);
  // The rows may arrive after EndUpdate has returned, so the test waits with the event loop
  // running instead of counting at once.
  EXPECT_TRUE(WaitFor([&] { return Rows("Аналоги по изменению") == 3; }, mav::test::kEventWaitMs))
      << Rows("Аналоги по изменению");

  // Only the presence of each page is checked, not the order of the tabs.
  const QStringList tabs = TabTexts();
  for (const char* tab : {"Аналоги", "Счётчики", "Дискреты", "Аналоги по изменению", "Счётчики по изменению",
                          "Оперативный журнал", "Графики"})
    EXPECT_TRUE(tabs.contains(QString::fromUtf8(tab))) << tab;

  QString caption;
  EXPECT_EQ(view->get_Caption(&caption), S_OK);
  EXPECT_TRUE(caption.startsWith("Хранилище: \"")) << caption.toStdString();
  EXPECT_TRUE(caption.contains(" - [Группа \"Все параметры\"")) << caption.toStdString();

  // Table captions: all five with type 0, none with an unknown type.
  auto captions = [&] {
    QStringList texts;
    // Finds the tables by their TableCaption property rather than by class, so the test needs no
    // header of the form's inner widgets.
    for (auto* table : Form()->findChildren<QWidget*>())
      if (table->metaObject()->indexOfProperty("TableCaption") >= 0) texts << table->property("TableCaption").toString();
    return texts;
  };
  EXPECT_EQ(view->SetTableCaption("Итоги смены", 0), S_OK);
  EXPECT_EQ(captions().count("Итоги смены"), 5);
  // An unknown type is not an error: the call succeeds and the five captions set before stay as
  // they were.
  EXPECT_EQ(view->SetTableCaption("Другое", 6), S_OK);
  EXPECT_EQ(captions().count("Другое"), 0);
  EXPECT_EQ(captions().count("Итоги смены"), 5);

  // Detached before host is destroyed; otherwise the host would delete a widget the control still
  // uses.
  Form()->setParent(nullptr);
}

// The form's events reach every sink: a Cyrillic key arrives negative and a sink leaving 0
// swallows it; a sink refusing a page change keeps the page.
TEST_F(ViewControlForm, EventsReachTheSinks) {
  QWidget host;
  host.resize(800, 600);
  view = NewView();
  ASSERT_TRUE(view);
  Form()->setParent(&host);
  host.show();
  // The key presses below go to the widget that has the focus, so the window is activated and the
  // form focused first.
  QApplication::setActiveWindow(&host);
  Form()->setFocus();
  QCoreApplication::processEvents();

  // Two sinks on the same events, to show that both are called and that they share one argument.
  // The order of connection matters for the values expected below.
  auto first = DispatchSink::Create(IID_ImavArcViewXEvents);
  auto second = DispatchSink::Create(IID_ImavArcViewXEvents);
  std::vector<int16_t> keys;
  int16_t leave = 0;
  bool swallow = false;
  first->On(207, [&](EventArgs& args) {
    // The key comes as a reference to a 16-bit integer, which is what lets a sink write back
    // through Set.
    EXPECT_EQ(args.Raw(0).Type(), VT_BYREF | VT_I2);
    keys.push_back(args.Value(0).AsI2());
    if (swallow) args.Set(0, Variant::I2(leave));
  });
  second->On(207, [&](EventArgs& args) { keys.push_back(args.Value(0).AsI2()); });
  Connect(view, IID_ImavArcViewXEvents, first.Get());
  Connect(view, IID_ImavArcViewXEvents, second.Get());

  auto press = [&](const QString& text) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Form();
    // The key code is 0, so the character reaches the form only through the text of the event.
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, text);
    return QApplication::sendEvent(target, &key);
  };
  // The byte is read as signed: 0xFF becomes -1, and 0xC6 below, 198, becomes 198 - 256 = -58.
  // Each value appears twice, once from each sink.
  press("я");  // 0xFF in Windows-1251
  EXPECT_EQ(keys, (std::vector<int16_t>{-1, -1}));
  keys.clear();
  press("Ж");  // 0xC6
  EXPECT_EQ(keys, (std::vector<int16_t>{-58, -58}));
  keys.clear();
  // From here the first sink writes 0 over the key. The letter sent next is 0xE1, 225, so the
  // first sink hears 225 - 256 = -31 and the second hears 0. The event still counts as handled.
  swallow = true;
  EXPECT_TRUE(press("б"));
  // The second sink sees what the first left.
  EXPECT_EQ(keys, (std::vector<int16_t>{-31, 0}));

  // Page changes: the tag of the page asked for and the allow flag, as a reference starting true.
  std::vector<int32_t> pages;
  bool allow = false;
  first->On(211, [&](EventArgs& args) {
    pages.push_back(args.Value(0).AsI4());
    EXPECT_EQ(args.Raw(1).Type(), VT_BYREF | VT_I2);
    EXPECT_EQ(args.Value(1).AsI2(), -1);
    // Setting the flag to false refuses the change. While allow is true the flag is left alone and
    // keeps its starting value, -1.
    if (!allow) args.SetBool(1, false);
  });
  QTabWidget* tabs = Tabs();
  ASSERT_TRUE(tabs);
  const int before = tabs->currentIndex();
  // The tab is looked up by its text, because a position in the tab widget is not the same thing
  // as the tag the event carries.
  int counters = -1;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == "Счётчики") counters = i;
  ASSERT_GE(counters, 0);
  ASSERT_NE(counters, before);
  tabs->setCurrentIndex(counters);
  // Exactly one event, for tag 1. Going back to the old page must not raise another, or the list
  // would hold more than this entry.
  EXPECT_EQ(pages, std::vector<int32_t>{1});
  EXPECT_EQ(tabs->currentIndex(), before);
  // Starts with a page that is not expected, so a getter that wrote nothing would fail the check.
  TmavArcEnumPageViewData page = pvdGraphics;
  EXPECT_EQ(view->get_ActivePageViewData(&page), S_OK);
  EXPECT_EQ(page, pvdPeriodicAnalogs);

  allow = true;
  tabs->setCurrentIndex(counters);
  // The list was not cleared: the first 1 is the refused change, the second the accepted one.
  EXPECT_EQ(pages, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(tabs->currentIndex(), counters);
  EXPECT_EQ(view->get_ActivePageViewData(&page), S_OK);
  EXPECT_EQ(page, pvdPeriodicCounters);

  Form()->setParent(nullptr);
}

// Every property of the interface by dispatch id: each get answers, each put takes the value read
// back; the puts outside the property-notify rule are exactly those the interface names.
TEST_F(ViewControlForm, EveryPropertyAnswersAndFollowsItsNotifyRule) {
  view = NewView();
  ASSERT_TRUE(view);
  auto sink = NotifySink::Create();
  Connect(view, IID_IPropertyNotifySink, sink.Get());
  IDispatch* target = view.Get();
  // Ids whose puts neither ask the property-notify sinks nor tell them. The five rows marked false
  // in the settings test are among them; an id missing here is expected to follow the rule.
  const std::set<DISPID> unwatched = {262, 263, 268, 277, 283, 288, 328, 331, 332, 334, 335, 336};

  const auto& members = info::ImavArcViewX.Members;
  // The members split into the 112 gets and 105 puts counted at the end, which leaves 29 methods
  // that the loop passes over.
  ASSERT_EQ(members.size(), 246u);
  int gets = 0, puts = 0;
  for (const auto& m : members) {
    SCOPED_TRACE(std::string(m.Name));
    if (m.Kind == MemberKind::Get) {
      Variant value;
      EXPECT_EQ(InvokeGet(target, m.DispId, &value), S_OK);
      ++gets;
      continue;
    }
    if (m.Kind != MemberKind::Put && m.Kind != MemberKind::PutRef) continue;
    ++puts;
    Variant value = Variant::I4(0);  // the write-only sort order
    // The property's own value is put back, so the loop can visit every property without changing
    // the settings under it. Without a get, the 0 above is used.
    if (info::ImavArcViewX.Find(m.DispId, MemberKind::Get)) value = Get(target, m.DispId);
    // A property set by reference needs its own flag, and both kinds count as puts here.
    const uint16_t flags = m.Kind == MemberKind::PutRef ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    auto put = [&] {
      DispArgs args = DispArgs::Put(value);
      Variant result;
      return target->Invoke(m.DispId, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, args.Params(), &result, nullptr,
                            nullptr);
    };
    const bool watched = !unwatched.count(m.DispId);
    sink->Clear();
    sink->refuse = true;
    // The sink refuses throughout this call. A watched property gives up with S_FALSE, while an
    // unwatched one never asks and succeeds.
    EXPECT_EQ(put(), watched ? S_FALSE : S_OK);
    sink->refuse = false;
    EXPECT_EQ(put(), S_OK);
    // Both puts ask, so a watched property has two requests but only one announcement, from the
    // accepted put. That announcement comes even though the value is the one already set.
    EXPECT_EQ(sink->requested.size(), watched ? 2u : 0u);
    EXPECT_EQ(sink->changed, watched ? std::vector<DISPID>{m.DispId} : std::vector<DISPID>{});
  }
  EXPECT_EQ(gets, 112);
  EXPECT_EQ(puts, 105);
}

// The form's own events: creation when first shown, clicks, and destruction with the control.
TEST_F(ViewControlForm, FormEventsFromCreationToDestruction) {
  view = NewView();
  ASSERT_TRUE(view);
  auto sink = DispatchSink::Create(IID_ImavArcViewXEvents);
  std::vector<DISPID> heard;
  // The id is captured by value because the loop variable changes; the list is captured by
  // reference and must outlive the events.
  for (DISPID id : {201, 202, 203, 204, 205, 206, 210}) sink->On(id, [&heard, id](EventArgs&) { heard.push_back(id); });
  Connect(view, IID_ImavArcViewXEvents, sink.Get());
  auto count = [&](DISPID id) { return std::count(heard.begin(), heard.end(), id); };

  {
    // The host lives in an inner block, so it is gone before the checks on destruction that
    // follow.
    QWidget host;
    host.resize(640, 480);
    Form()->setParent(&host);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(count(203), 1);
    // This event may come late and more than once, so the test waits for at least one instead of
    // counting exactly.
    EXPECT_TRUE(WaitFor([&] { return count(210) > 0; }, mav::test::kEventWaitMs));
    QTest::mouseClick(Form(), Qt::LeftButton);
    EXPECT_EQ(count(202), 1);
    // The double click comes after the single click was counted, because it also sends ordinary
    // presses that could raise the click count.
    QTest::mouseDClick(Form(), Qt::LeftButton);
    EXPECT_EQ(count(204), 1);
    // Hiding and showing again must not repeat the creation event: its count stays at 1.
    host.hide();
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(count(203), 1);
    // Without this, destroying host would delete the form, and the destruction would not come from
    // the control.
    Form()->setParent(nullptr);
  }
  // Losing its host is not the end of the form. The event is due only when the control is released
  // below, while heard is still alive to record it.
  EXPECT_EQ(count(205), 0);
  view.Reset();
  EXPECT_EQ(count(205), 1);
}

// A host that releases its storage while the view reads from it: the view goes on with an own,
// unconnected storage and reads nothing more from the released one.
TEST_F(ViewControlForm, HostStorageReleasedWhileReading) {
  StartWriting();
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  // The record lies at 15:00, inside the range from 14:00 to 16:00 set below, so one row shows
  // that the view has read this storage.
  ASSERT_EQ(analog->AddAnalog(parA, kDay + 3 * kHour, 4.5, 192), S_OK);
  analog.Reset();
  view = NewView();
  ASSERT_TRUE(view);
  // A storage pointer apart from the fixture's own, so that it can be released in the middle of
  // the test.
  auto host = OpenStorage();
  ASSERT_TRUE(host);
  EXPECT_EQ(view->set_IStorage(host.Get()), S_OK);
  EXPECT_EQ(view->put_BeginDate(kDay + 2 * kHour), S_OK);
  EXPECT_EQ(view->put_EndDate(kDay + 4 * kHour), S_OK);
  EXPECT_EQ(view->put_MinIntervalUpdateNoPeriodicAnalogs(1), S_OK);
  EXPECT_EQ(view->put_IsActive(VARIANT_TRUE), S_OK);
  // Waiting for the row makes sure the view is really using the storage before the host lets go of
  // it.
  EXPECT_TRUE(WaitFor([&] { return Rows("Аналоги по изменению") == 1; }, mav::test::kEventWaitMs));

  // Drops the host's pointer without telling the view first; the event loop then runs so that
  // queued work meets the released storage.
  host.Reset();
  QCoreApplication::processEvents();
  // Refresh succeeds even without a connection. It leaves the page empty rather than keeping the
  // row read before.
  EXPECT_EQ(view->Refresh(), S_OK);
  QString caption;
  EXPECT_EQ(view->get_Caption(&caption), S_OK);
  EXPECT_EQ(caption, "<Соединение не установлено>");
  EXPECT_EQ(Rows("Аналоги по изменению"), 0);
}

// The recorder follows the last hour while on and gives the range back when switched off; it
// needs the graphics page.
TEST_F(ViewControlForm, RecorderModeRestoresTheRange) {
  view = NewView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->set_IStorage(storage.Get()), S_OK);
  EXPECT_EQ(view->put_BeginDate(kDay - kHour), S_OK);
  EXPECT_EQ(view->put_EndDate(kDay + kHour), S_OK);
  VARIANT_BOOL on = VARIANT_TRUE;

  EXPECT_EQ(view->put_IsShowGraphics(VARIANT_FALSE), S_OK);
  // With the graphics page off the put reports success, but the mode stays off. Callers have to
  // read it back to know; on starts as true, so the getter must have written the false.
  EXPECT_EQ(view->put_RecorderMode(VARIANT_TRUE), S_OK);
  EXPECT_EQ(view->get_RecorderMode(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);

  EXPECT_EQ(view->put_IsShowGraphics(VARIANT_TRUE), S_OK);
  EXPECT_EQ(view->put_RecorderMode(VARIANT_TRUE), S_OK);
  EXPECT_EQ(view->get_RecorderMode(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  double begin = 0, end = 0;
  EXPECT_EQ(view->get_BeginDate(&begin), S_OK);
  EXPECT_EQ(view->get_EndDate(&end), S_OK);
  // The range set before was two hours, from 11:00 to 13:00, so a difference of one hour shows
  // that the recorder has replaced it. The tolerance of 1e-6 day is about 86 milliseconds.
  EXPECT_NEAR(end - begin, kHour, 1e-6);

  EXPECT_EQ(view->put_RecorderMode(VARIANT_FALSE), S_OK);
  EXPECT_EQ(view->get_RecorderMode(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  EXPECT_EQ(view->get_BeginDate(&begin), S_OK);
  EXPECT_EQ(view->get_EndDate(&end), S_OK);
  // Switching off brings back both ends of the earlier range, not just its length.
  EXPECT_NEAR(begin, kDay - kHour, 1e-9);
  EXPECT_NEAR(end, kDay + kHour, 1e-9);
}

//! The periods list of a control over the storage; the count it gave (-1 on failure).
struct Periods {
  TmavArcPeriod* list = nullptr;
  int32_t count = -1;
};

TEST_F(ViewControlForm, PeriodsList) {
  view = NewView();
  ASSERT_TRUE(view);
  // Called for what it does to the storage; the returned object is dropped.
  NoPeriodic(taEvent);
  EXPECT_EQ(view->set_IStorage(storage.Get()), S_OK);

  // A null count: nothing, the array pointer untouched.
  auto* untouched = reinterpret_cast<TmavArcPeriod*>(8);
  // The address 8 is only a marker that is never read through. It shows whether the call wrote to
  // the array pointer.
  EXPECT_EQ(view->GetPeriodsList(&untouched, nullptr), S_OK);
  EXPECT_EQ(untouched, reinterpret_cast<TmavArcPeriod*>(8));

  Periods p;
  EXPECT_EQ(view->GetPeriodsList(&p.list, &p.count), S_OK);
  // A lower bound only, but fatal, since the first entry is read next. That entry is the one for
  // no period, with type tpNone and length 0.
  ASSERT_GE(p.count, 1);
  EXPECT_EQ(p.list[0].szCaption, "нет");
  EXPECT_EQ(p.list[0].enType, tpNone);
  EXPECT_EQ(p.list[0].Period, 0);
  // Takes the addresses of both values so that it can clear them, which makes a repeated free
  // harmless.
  EXPECT_EQ(view->FreePeriodsList(&p.list, &p.count), S_OK);
  EXPECT_EQ(p.list, nullptr);
  EXPECT_EQ(p.count, 0);
  // A second free of the cleared pair does nothing.
  EXPECT_EQ(view->FreePeriodsList(&p.list, &p.count), S_OK);
}

// Storages of their own: one without archives, then the same with a non-periodic archive only.
TEST_F(ViewControlForm, PeriodsListOfStoragesWithoutPeriodicArchives) {
  // Declared before the storage opened in it, so the directory outlives the local storage pointer.
  mav::test::TempStorage empty;
  auto other = NewStorage();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->Open("", QString::fromStdString(empty.Dir()), "", "", ""), S_OK);
  view = NewView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->set_IStorage(other.Get()), S_OK);

  Periods p;
  EXPECT_EQ(view->GetPeriodsList(&p.list, &p.count), S_OK);
  // An empty storage is a success with count 0 and a null array, not a failure. There is nothing
  // to free, and p can be used again below.
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(p.list, nullptr);

  // The view already holds this storage and is not given it again, so the next call must see the
  // new archive by itself.
  NoPeriodic(taNoPeriodicAnalog, other);
  EXPECT_EQ(view->GetPeriodsList(&p.list, &p.count), S_OK);
  // Exactly one entry: a non-periodic archive adds the entry for no period and nothing else.
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.list[0].szCaption, "нет");
  EXPECT_EQ(p.list[0].enType, tpNone);
  EXPECT_EQ(p.list[0].Period, 0);
  EXPECT_EQ(view->FreePeriodsList(&p.list, &p.count), S_OK);

  // The view is a member of the fixture and would otherwise keep the storage until TearDown, after
  // the temporary directory has gone. It is released first, then the storage.
  view.Reset();
  other.Reset();
}

}  // namespace
}  // namespace mavtest
