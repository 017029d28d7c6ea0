// The gateway's service over a real storage opened by alias: connect and disconnect, and the exact
// bytes of names and records replies.
#include "gateway/write_system_stg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "archive/arc_result_codes.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue_fixture.h"
#include "collector/read_context.h"
#include "collector/read_net_data.h"
#include "storage/ib_storage.h"

using namespace mavArc;
using mav::EncodeDateTime;
using mav::TDateTime;

namespace {

// Names the writing session: StopWriteData gets the same value that StartWriteData was given.
constexpr char kGuid[] = "{3C51A0E2-6B7D-4F18-9E2A-5D4C3B2A1F0E}";
constexpr int32_t kClient = 17;

// Little-endian bytes as the wire carries them.
class Bytes {
public:
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return raw(&v, 2); }
  Bytes& u32(uint32_t v) { return raw(&v, 4); }
  Bytes& dbl(double v) { return raw(&v, 8); }
  // Strings go through the program's own writer, so these tests check where a string stands in a
  // packet, not how it is encoded.
  Bytes& str(const std::string& s) {
    TmavArcReadNetData p;
    p.AllocStringToData(s);
    return raw(p.getData(), p.getSize());
  }
  // An entry head: time, task, code, flag.
  Bytes& entry(TDateTime t, uint8_t task, const std::string& code, uint8_t flag) {
    // Flag 1 means that a value and its quality follow, which the caller appends. The flags 64 for
    // a closing entry, 0 for a cut and 129 for an unknown code end the entry here.
    return dbl(t).u8(task).str(code).u8(flag);
  }
  std::vector<uint8_t> get() const { return b; }
  size_t size() const { return b.size(); }

private:
  // Copies the value's memory as it lies, so the result matches the wire only on a little-endian
  // machine.
  Bytes& raw(const void* data, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return *this;
  }
  std::vector<uint8_t> b;
};

TDateTime At(int hour, int minute, int second = 0, int ms = 0) {
  return EncodeDateTime(2024, 6, 12, hour, minute, second, ms);
}
// Times are counted in days, so a minute is 1/1440 and a millisecond 1/86400000.
const TDateTime kMinute = 1.0 / 1440.0;
const TDateTime kMs = 1.0 / 86400000.0;
const uint8_t kTpMinute = static_cast<uint8_t>(tpMinute);

class GatewayTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    // The gateway opens the storage by this alias and directory, apart from the storage object
    // that fills it here.
    storage.getListAliases()->Add(new TmavArcAlias(nullptr, "Main", temp.Dir(), ""));
    auto* pars = storage.getListPar();
    a1 = pars->AddToStorage("Давление", "A1", 1, 0, 0, 0, false, "");
    a2 = pars->AddToStorage("Температура", "A2", 1, 0, 0, 0, false, "");
    a3 = pars->AddToStorage("Уровень", "A3", 1, 0, 0, 0, false, "");
    // E1 belongs to task 2 and the three others to task 1; requests have to name the same task to
    // find them.
    e1 = pars->AddToStorage("Ключ", "E1", 2, 0, 0, 0, false, "");
    ASSERT_TRUE(a1 && a2 && a3 && e1) << storage.LastErrorMessage;
    arc = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 300,
                                                      false, false, tprDay);
    ASSERT_TRUE(arc) << storage.LastErrorMessage;
    TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
    ASSERT_TRUE(book->AddToStorage("", taEvent, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(book->AddToStorage("", taNoPeriodicAnalog, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
    // A1: 100 minutes from 10:00; A2: 3 minutes from 10:00; A3: 86 minutes from 12:00.
    for (int i = 0; i < 100; ++i) Write(a1, At(10 + i / 60, i % 60), 1.5 + i);
    for (int i = 0; i < 3; ++i) Write(a2, At(10, i), 20 + i);
    // With "A3" as code, an entry takes 8 + 1 + 4 + 1 + 8 + 2 = 24 bytes. After the 7-byte header,
    // 85 entries end at 2047 and the 86th at 2071, so the 2048 limit is passed exactly on the last
    // row. Changing the row count or the code length breaks the cut cases.
    for (int i = 0; i < 86; ++i) Write(a3, At(12 + i / 60, i % 60), i);
    // The gateway reads through its own storage, so the rows have to leave the buffers and be
    // committed before it connects.
    ASSERT_TRUE(arc->FlushBuffers());
    arc->Commit();
    TmavArcNoPeriodicArc* events = book->GetArcOverType(taEvent);
    // 150 events of one time, then 10 a second later.
    for (int i = 0; i < 150; ++i)
      ASSERT_EQ(events->AddRecordEvent_(e1->Id, At(9, 0), i, i + 1, TmavOPCQuality(192), At(9, 0), 0, false), 0)
          << storage.LastErrorMessage;
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(events->AddRecordEvent_(e1->Id, At(9, 0, 1), i, i + 1, TmavOPCQuality(192), At(9, 0, 1), 0, false),
                0);
    // The archive gets two rows at irregular times, the first with 250 milliseconds, to show that
    // fractions of a second survive the reply.
    TmavArcNoPeriodicArc* analog = book->GetArcOverType(taNoPeriodicAnalog);
    ASSERT_EQ(analog->AddRecordAnalog_(a1->Id, At(8, 0, 0, 250), 0, 7.25, TmavOPCQuality(0xC0), At(8, 0), 0, false), 0);
    // The quality 0x1C0 does not fit in one byte, so a reply that kept only the low byte would
    // show 0xC0 and fail.
    ASSERT_EQ(analog->AddRecordAnalog_(a1->Id, At(8, 5), 7.25, 8.5, TmavOPCQuality(0x1C0), At(8, 5), 0, false), 0);
    storage.StopWriteData(kGuid);
    storage.Commit();
    sys.ComputerName = "GATE";
  }
  // A failed ASSERT leaves only this helper, not SetUp: the test is marked as failed, but the
  // loops that call it go on.
  void Write(TmavArcPar* par, TDateTime t, double value) {
    ASSERT_EQ(arc->AddRecordAnalog(par, t, value, 1, false, false), ArcWriteResult::Ok) << storage.LastErrorMessage;
  }
  // Calls the service directly, with no kernel between. The packet is the host name, then the
  // alias; an empty result means that the service gave no answer.
  std::vector<uint8_t> Connect(int32_t number, const std::string& alias) {
    TmavSessExchange x{number, Bytes().str("HOST").str(alias).get(), {}};
    sys.HandleClientConnect(x);
    return x.Answer;
  }
  // The number defaults to kClient, so a test has to connect that client first unless it wants the
  // refusal.
  std::vector<uint8_t> Ask(const std::vector<uint8_t>& request, int32_t number = kClient) {
    TmavSessExchange x{number, request, {}};
    sys.HandleClientData(x);
    return x.Answer;
  }
  std::string Newest(TmavArcReadHistoryStateBase& history) {
    // Entry 0 is the newest; an empty history gives an empty string instead of reading past its
    // end.
    return history.getListHistory().getCount() ? history.getListHistory().Get(0)->Text : "";
  }

  TmavArcPar *a1 = nullptr, *a2 = nullptr, *a3 = nullptr, *e1 = nullptr;
  TmavArcPeriodicArc* arc = nullptr;
  TmavArcWriteSystemStg sys;
};

// A records reply as lines, times to the millisecond.
std::vector<std::string> Decode(const std::vector<uint8_t>& reply) {
  std::vector<std::string> out;
  // Four bytes are the smallest header: kind, command and a two-byte entry count.
  if (reply.size() < 4) return {"short"};
  TmavArcReadNetData r(0, reply.data(), static_cast<uint32_t>(reply.size()), false);
  const uint8_t kind = r.ReadByte();
  r.ReadByte();
  std::string head = std::to_string(kind);
  // Only kinds 1 and 2 carry the period, as a type byte and a two-byte count, ahead of the number
  // of entries.
  if (kind == 1 || kind == 2) {
    head += " " + std::to_string(r.ReadByte());
    head += " " + std::to_string(r.ReadWord());
  }
  head += " n=" + std::to_string(r.ReadWord());
  out.push_back(head);
  while (!r.IsEnd()) {
    // Rounding to whole milliseconds hides the last bits of times that were computed by adding,
    // yet still shows a step of kMs as 1.
    const long long ms = std::llround(r.ReadDouble() * 86400000.0);
    std::string line = std::to_string(ms) + " " + std::to_string(r.ReadByte());
    line += " " + r.ReadString();
    const uint8_t flag = r.ReadByte();
    line += " f" + std::to_string(flag);
    // Entries with any other flag stop after it; reading a value there would take bytes of the
    // next entry.
    if (flag == 1) {
      // The value's width depends on the kind: a double for 1 and 4, four bytes for 2 and 5, two
      // bytes for the rest. A wrong choice would shift everything after it.
      if (kind == 1 || kind == 4) line += " " + std::to_string(r.ReadDouble());
      else if (kind == 2 || kind == 5) line += " " + std::to_string(r.ReadDWord());
      else line += " " + std::to_string(r.ReadWord());
      line += " " + std::to_string(r.ReadWord());
    }
    out.push_back(line);
  }
  return out;
}

// A periodic analog record entry.
Bytes& Analog(Bytes& b, TDateTime t, const std::string& code, double value) {
  // The quality 1 is the one that Write stores with each periodic row.
  return b.entry(t, 1, code, 1).dbl(value).u16(1);
}

TEST_F(GatewayTest, ConnectAndDisconnect) {
  // A bad alias answers 0 and leaves no client.
  EXPECT_EQ(Connect(5, "Nowhere"), Bytes().u8(2).u8(0).str("GATE").get());
  // The client list is checked as well, because the refusal is itself a normal answer and would
  // not show a client left behind.
  EXPECT_EQ(sys.getClients().getCount(), 0);
  EXPECT_EQ(Connect(kClient, "Main"), Bytes().u8(2).u8(1).str("GATE").get());
  ASSERT_EQ(sys.getClients().getCount(), 1);
  EXPECT_EQ(Newest(sys.getHistory()), "Подсоединён клиент #17 с компьютера \"HOST\"");
  EXPECT_EQ(Newest(sys.getClients().Get(0)->getHistory()),
            "Соединение к хранилищу с псевдонимом \"Main\" установлено");
  // A duplicate number gets no answer and leaves the first client.
  EXPECT_TRUE(Connect(kClient, "Main").empty());
  EXPECT_EQ(Newest(sys.getHistory()), "Попытка подсоединения клиента с уже существующим номером #17");
  EXPECT_EQ(sys.getClients().getCount(), 1);
  // Two bytes and six for "GATE": a string takes two bytes more than its characters.
  EXPECT_EQ(Connect(3, "Main").size(), 8u);
  ASSERT_EQ(sys.getClients().getCount(), 2);
  // Client 3 connected after 17 but stands first, so a position in the list does not follow the
  // order of connecting.
  EXPECT_EQ(sys.getClients().Get(0)->getNumber(), 3);
  // An empty connect packet.
  TmavSessExchange empty{9, {}, {}};
  // With nothing to read, the service logs the bad packet and leaves the answer empty, unlike the
  // bad alias, which is answered.
  sys.HandleClientConnect(empty);
  EXPECT_TRUE(empty.Answer.empty());
  EXPECT_EQ(Newest(sys.getHistory()), "Ошибка в пакете подсоединения клиента");

  int changes = 0;
  // Set only now, so the connects above are not counted; the two disconnects below must bring the
  // count to 2.
  sys.OnClientsChanged = [&] { ++changes; };
  sys.HandleClientDisconnect(99);
  EXPECT_EQ(Newest(sys.getHistory()), "Отсоелинение неподсоединенного клиента #99");
  // Disconnecting an unknown number is logged and leaves both clients in place.
  EXPECT_EQ(sys.getClients().getCount(), 2);
  sys.HandleClientDisconnect(kClient);
  EXPECT_EQ(Newest(sys.getHistory()), "Отсоединён клиент #17");
  EXPECT_EQ(sys.getClients().getCount(), 1);
  EXPECT_EQ(changes, 2);
  // Data from a number that is not connected.
  EXPECT_TRUE(Ask(Bytes().u8(1).u8(1).u8(1).str("A1").get()).empty());
  EXPECT_EQ(Newest(sys.getHistory()), "Запрос данных от неподсоединенного клиента #17");
}

TEST_F(GatewayTest, NamesAndBadRequests) {
  // The second byte of the connect reply is 1 only when the alias opened; without that, the
  // requests below would have no storage to read.
  ASSERT_EQ(Connect(kClient, "Main")[1], 1);
  TmavArcWriteClientStg* client = sys.getClients().Get(0);
  // Known, unknown code, known code in another task; the kind byte is not used.
  EXPECT_EQ(Ask(Bytes().u8(9).u8(1).u8(1).str("A1").u8(1).str("ZZ").u8(2).str("A1").u8(2).str("E1").get()),
            Bytes().u8(1).str("A1").str("Давление").u8(1).str("ZZ").str("").u8(2).str("A1").str("").u8(2).str("E1")
                .str("Ключ").get());
  // A parameter added after the client connected gets its name.
  ASSERT_TRUE(storage.getListPar()->AddToStorage("Новый", "N9", 1, 0, 0, 0, false, ""));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavParBook\" WHERE \"Code\" = 'N9'"), "1");
  const bool marked =
      mav::test::WaitFor([&] { return client->getStorage()->getListPar()->Modified; }, mav::test::kEventWaitMs);
  EXPECT_TRUE(marked);
  const std::vector<uint8_t> named = Bytes().u8(1).str("N9").str("Новый").get();
  // The whole request is repeated until the name appears, because an early one may still be
  // answered from the old book.
  EXPECT_TRUE(mav::test::WaitFor([&] { return Ask(Bytes().u8(1).u8(1).u8(1).str("N9").get()) == named; },
                                 mav::test::kEventWaitMs));

  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    // Left empty where the test makes no claim about the log; such a case checks only that there
    // is no answer.
    std::string history;
  };
  // The cut packets promise more than they hold: a code of length 5 with one character, and a
  // record item whose 8-byte start has a single byte.
  const std::vector<Case> unanswered = {
      {"empty names", Bytes().u8(1).u8(1).get(), ""},
      {"empty packet", {}, "Длина пакета запроса данных равна 0"},
      {"unknown command", Bytes().u8(1).u8(0x3c).get(), "Неизвестный код команды : 0x3C"},
      {"names cut in a code", Bytes().u8(1).u8(1).u8(1).u8(5).u8('A').get(), ""},
      {"records cut in a start", Bytes().u8(3).u8(2).u16(1).u8(0).get(), ""},
  };
  for (const Case& c : unanswered) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Ask(c.request).empty());
    if (!c.history.empty()) {
      EXPECT_EQ(Newest(client->getHistory()), c.history);
    }
  }
  // Malformed requests must not cost the client its connection.
  EXPECT_EQ(sys.getClients().getCount(), 1);
}

TEST_F(GatewayTest, RecordReplies) {
  ASSERT_EQ(Connect(kClient, "Main")[1], 1);
  // Midnight lies before every stored row, so a request from s gets a parameter's rows from the
  // first one.
  const TDateTime s = At(0, 0);
  // In the request the number of items comes before the period, but in the reply head below the
  // number of entries comes after it. The parameter order here matches neither layout, so take
  // care when adding cases.
  auto periodic = [&](uint8_t kind, uint8_t tp, uint16_t count, uint16_t n) {
    return Bytes().u8(kind).u8(2).u16(n).u8(tp).u16(count);
  };
  auto head = [&](uint8_t kind, uint8_t tp, uint16_t count, uint16_t entries) {
    return Bytes().u8(kind).u8(2).u8(tp).u16(count).u16(entries);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
  };
  // A2's three records and its closing entry one minute after the last.
  Bytes a2 = head(1, kTpMinute, 1, 4);
  // Three rows and the closing entry make the 4 given to head; the number counts entries of every
  // flag.
  for (int i = 0; i < 3; ++i) Analog(a2, At(10, i), "A2", 20 + i);
  // The closing entry stands one period after the last row, at 10:03, and carries no value.
  a2.entry(At(10, 2) + kMinute, 1, "A2", 64);

  // A1 passes 2048 bytes in the middle: 86 records, then its cut at the 87th time.
  Bytes cutMiddle = head(1, kTpMinute, 1, 87);
  // Rows 0 to 85 run from 10:00 to 11:25. The 86th takes the reply from 2047 to 2071 bytes, and it
  // is still sent whole.
  for (int i = 0; i < 86; ++i) Analog(cutMiddle, At(10 + i / 60, i % 60), "A1", 1.5 + i);
  // Row 86 would be at 10:00 plus 86 minutes, which is 11:26. Its time goes out with flag 0 and no
  // value, and A2, the second item asked for, gets no entry at all.
  cutMiddle.entry(At(11, 26), 1, "A1", 0);

  // A3's 86 records pass it at its end: the closing entry, and A2 is not answered.
  Bytes cutEnd = head(1, kTpMinute, 1, 87);
  for (int i = 0; i < 86; ++i) Analog(cutEnd, At(12 + i / 60, i % 60), "A3", i);
  // The last row is at 13:25, so the closing time is 13:26. The flag is 64, not 0, because A3 has
  // no further rows even though the limit was passed.
  cutEnd.entry(At(13, 25) + kMinute, 1, "A3", 64);

  // 150 events of one time are kept whole past the limit; the next time is cut.
  std::vector<uint8_t> eventsReply;
  {
    // An event entry takes 8 + 1 + 4 + 1 + 2 + 2 = 18 bytes, so 150 of them make 2700, well past
    // 2048. A cut inside the run would leave events whose time is no different from those already
    // sent.
    TmavSessExchange probe{kClient, Bytes().u8(3).u8(2).u16(1).dbl(s).u8(2).str("E1").get(), {}};
    sys.HandleClientData(probe);
    eventsReply = probe.Answer;
  }

  // The cases share one connected client and run in this order, so the period that has no archive
  // is asked for after real rows were read, and rows left over from them would show. Where nothing
  // is found for a known code, the closing entry carries the requested start.
  const std::vector<Case> cases = {
      {"no items", periodic(1, kTpMinute, 1, 0).get(), head(1, kTpMinute, 1, 0).get()},
      {"unknown then known", periodic(1, kTpMinute, 1, 2).dbl(s).u8(1).str("QQ").dbl(s).u8(1).str("A2").get(),
       [&] {
         // One entry for the unknown code, three rows and the closing entry give 5; an unknown
         // code does not stop the items after it.
         Bytes b = head(1, kTpMinute, 1, 5);
         b.entry(s, 1, "QQ", 129);
         for (int i = 0; i < 3; ++i) Analog(b, At(10, i), "A2", 20 + i);
         b.entry(At(10, 2) + kMinute, 1, "A2", 64);
         return b.get();
       }()},
      {"rows", periodic(1, kTpMinute, 1, 1).dbl(s).u8(1).str("A2").get(), a2.get()},
      {"start after the rows", periodic(1, kTpMinute, 1, 1).dbl(At(11, 0)).u8(1).str("A2").get(),
       head(1, kTpMinute, 1, 1).entry(At(11, 0), 1, "A2", 64).get()},
      {"period of no archive right after rows", periodic(1, kTpMinute, 5, 1).dbl(s).u8(1).str("A2").get(),
       head(1, kTpMinute, 5, 1).entry(s, 1, "A2", 64).get()},
      {"cut in the middle", periodic(1, kTpMinute, 1, 2).dbl(s).u8(1).str("A1").dbl(s).u8(1).str("A2").get(),
       cutMiddle.get()},
      {"cut at the end", periodic(1, kTpMinute, 1, 2).dbl(s).u8(1).str("A3").dbl(s).u8(1).str("A2").get(),
       cutEnd.get()},
      {"kind outside 1 to 5", Bytes().u8(7).u8(2).u16(2).dbl(s).u8(1).str("A1").dbl(s).u8(1).str("QQ").get(),
       Bytes().u8(7).u8(2).u16(1).entry(s, 1, "QQ", 129).get()},
      {"non-periodic analog, closing a millisecond later",
       Bytes().u8(4).u8(2).u16(1).dbl(s).u8(1).str("A1").get(),
       Bytes().u8(4).u8(2).u16(3).entry(At(8, 0, 0, 250), 1, "A1", 1).dbl(7.25).u16(0xC0)
           .entry(At(8, 5), 1, "A1", 1).dbl(8.5).u16(0x1C0).entry(At(8, 5) + kMs, 1, "A1", 64).get()},
      {"no event archive rows for a periodic parameter", Bytes().u8(3).u8(2).u16(1).dbl(s).u8(1).str("A2").get(),
       Bytes().u8(3).u8(2).u16(1).entry(s, 1, "A2", 64).get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size is compared on the raw bytes, since Decode leaves some out: the command byte is
    // read but not shown.
    const std::vector<uint8_t> reply = Ask(c.request);
    // Every byte but the low bits of computed times.
    EXPECT_EQ(reply.size(), c.reply.size());
    EXPECT_EQ(Decode(reply), Decode(c.reply));
  }

  // The equal-time run: every one of the 150 events, then the cut at the next second.
  TmavArcReadNetData events(0, eventsReply.data(), static_cast<uint32_t>(eventsReply.size()), false);
  ASSERT_GE(eventsReply.size(), 4u);
  EXPECT_EQ(events.ReadByte(), 3);
  EXPECT_EQ(events.ReadByte(), 2);
  // The 150 events and the cut entry after them.
  EXPECT_EQ(events.ReadWord(), 151);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    // The tolerance of 1e-9 day is about 0.09 milliseconds, far below the one second that
    // separates the two groups.
    EXPECT_NEAR(events.ReadDouble(), At(9, 0), 1e-9);
    EXPECT_EQ(events.ReadByte(), 2);
    EXPECT_EQ(events.ReadString(), "E1");
    EXPECT_EQ(events.ReadByte(), 1);
    // The event's value is read only to move on to the quality.
    events.ReadWord();
    EXPECT_EQ(events.ReadWord(), 192);
  }
  EXPECT_NEAR(events.ReadDouble(), At(9, 0, 1), 1e-9);
  EXPECT_EQ(events.ReadByte(), 2);
  EXPECT_EQ(events.ReadString(), "E1");
  // Flag 0 marks the cut at 9:00:01; none of the ten events of that second is sent with a value.
  EXPECT_EQ(events.ReadByte(), 0);
  EXPECT_TRUE(events.IsEnd());
  // The last case was answered with its closing entry alone, so the logged number counts such
  // entries too.
  EXPECT_EQ(Newest(sys.getClients().Get(0)->getHistory()), "Отправлено 1 записей");
}

// Histories keep their newest thousand entries.
TEST(GatewayHistoryTest, Bounded) {
  TmavArcReadContext context;
  TmavArcBoundedHistory history;
  // The numbers 0 to 1004 are added, so the five oldest, 0 to 4, have to go: entry 0 is then
  // "1004" and entry 999 is "5".
  for (int i = 0; i < 1005; ++i) history.AddMessage(std::to_string(i));
  ASSERT_EQ(history.getListHistory().getCount(), 1000);
  EXPECT_EQ(history.getListHistory().Get(0)->Text, "1004");
  EXPECT_EQ(history.getListHistory().Get(999)->Text, "5");
}

}  // namespace
