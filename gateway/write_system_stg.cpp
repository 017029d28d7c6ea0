/*
 * Serves archive data to remote clients over a session server. Start binds the session callbacks
 * to the Handle methods; a connect request creates a client with its own storage, and later data
 * requests go by client number to that client, which fills the exchange's answer with parameter
 * names or archive records. The clients share one set of readers and one view group owned by the
 * service, so each records request points them at its own storage before reading, and a client
 * lets go of them when it is destroyed. Both the service and each client keep a history of bounded
 * length.
 */
#include "gateway/write_system_stg.h"

#include <algorithm>
#include <cstdio>

#include "app/general_helpers.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "collector/read_context.h"
#include "gateway/sess_srv.h"
#include "collector/read_net_data.h"
#include "platform/clock.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

// A soft bound: the size is tested before a record is appended, so a finished reply can be
// somewhat longer than this.
constexpr uint32_t kReplyLimit = 2048;
// Each entry of a records reply ends in one of these flags, and only kFlagRecord is followed by a
// value. A cut entry carries the time of the first record left out, an end entry closes a
// parameter, and an unknown entry echoes the requested time of a parameter that was not found.
constexpr uint8_t kFlagCut = 0;
constexpr uint8_t kFlagRecord = 1;
constexpr uint8_t kFlagEnd = 64;
constexpr uint8_t kFlagUnknown = 129;
constexpr mav::TDateTime kOneMinute = 1.0 / 1440.0;
constexpr mav::TDateTime kOneMs = 1.0 / 86400000.0;
// Times closer than this are one time.
constexpr mav::TDateTime kSameTime = 1e-9;
// Periods in the first read window of a periodic archive: a little more than the shortest
// entries a reply of kReplyLimit bytes holds.
constexpr double kPeriodsFirstWindow = 160;

// Text beyond 255 characters is truncated by snprintf rather than overrunning the buffer.
std::string Format(const char* pattern, int value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// Replaces the first "%s" by hand instead of going through printf, so the value may have any
// length and a percent sign inside it stays plain text.
std::string Format(const char* pattern, const std::string& value) {
  std::string out(pattern);
  const auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Writes the low byte first whatever the machine's byte order; both at and at + 1 must already
// exist in the vector.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> Bytes(const TmavArcReadNetData& packet) {
  return std::vector<uint8_t>(packet.getData(), packet.getData() + packet.getSize());
}

// One record ready for the reply: its time and its value part.
struct Record {
  mav::TDateTime Time;
  uint8_t Value[10];
  uint8_t Size;
};

// Copies the value's bytes in the machine's own order. Nothing checks the range, so at + sizeof(T)
// must stay within the 10 bytes of Value; the widest use is an 8-byte value at 0 with a 2-byte
// word at 8.
template <class T>
void Store(Record& record, size_t at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) record.Value[at + i] = reinterpret_cast<const uint8_t*>(&value)[i];
}

}  // namespace

// ---- bounded history ----

void TmavArcBoundedHistory::AddMessage(const std::string& text) {
  // The base adds the entry first and the trimming follows, so the list is back within MaxEntries
  // when the call returns.
  TmavArcReadHistoryStateBase::AddMessage(text);
  Trim();
}

void TmavArcBoundedHistory::AddError(const std::string& text, bool stop, bool alarm) {
  TmavArcReadHistoryStateBase::AddError(text, stop, alarm);
  Trim();
}

void TmavArcBoundedHistory::AddWarning(const std::string& text, bool alarm) {
  TmavArcReadHistoryStateBase::AddWarning(text, alarm);
  Trim();
}

// Deletes from the highest index down, which keeps the newest entries because the list holds them
// at its front. With 1001 entries, the one at index 1000 goes.
void TmavArcBoundedHistory::Trim() {
  auto& list = getListHistory();
  while (list.getCount() > MaxEntries) list.Delete(list.getCount() - 1);
}

// ---- client list ----

TmavArcListWriteClientStg::TmavArcListWriteClientStg() : TmavListTemplate2(true, &CompareItems, true) {}

// Compares instead of subtracting, since the difference of two distant int32_t numbers could
// overflow and reverse the order.
int TmavArcListWriteClientStg::CompareItems(TmavArcWriteClientStg* Item1, TmavArcWriteClientStg* Item2) {
  return Item1->getNumber() < Item2->getNumber() ? -1 : Item1->getNumber() > Item2->getNumber() ? 1 : 0;
}

// Index is set on both outcomes: the position of the match, or -1 together with a null result.
// Positions shift when clients are added or deleted, so an index is good only until the next
// change of the list.
TmavArcWriteClientStg* TmavArcListWriteClientStg::GetClientOverNumber(int32_t Number, int& Index) {
  for (int i = 0; i < getCount(); ++i)
    if (Get(i)->getNumber() == Number) {
      Index = i;
      return Get(i);
    }
  Index = -1;
  return nullptr;
}

// ---- client ----

TmavArcWriteClientStg::TmavArcWriteClientStg(TmavArcWriteSystemStg* Owner, int32_t Number, std::string Alias,
                                             std::string Computer)
    : Owner(Owner), Number(Number), Alias(std::move(Alias)), Computer(std::move(Computer)),
      Storage(std::make_unique<TmavArcIBStorage>()) {
  // Failure to open is reported through the result of Open and the history; Connect still catches
  // exceptions as well.
  Storage->IsThrowError = false;
  History.OnChanged = [this](bool) {
    if (this->Owner && this->Owner->OnClientHistoryChanged) this->Owner->OnClientHistoryChanged(this);
  };
}

// Must run while the owner's readers and view group still exist, because it reaches them through
// Owner. The callback is dropped first so that nobody is told of a history that is going away.
TmavArcWriteClientStg::~TmavArcWriteClientStg() {
  History.OnChanged = nullptr;
  // The shared readers must not keep pointing at this storage.
  if (Owner) {
    TmavArcViewRead* readers[] = {Owner->PeriodicAnalog.get(), Owner->PeriodicCounter.get(),
                                  Owner->NoPeriodicAnalog.get(), Owner->NoPeriodicCounter.get(), Owner->Event.get()};
    // Only readers last pointed at this storage are reset; one that has since been pointed at
    // another client's storage is left alone.
    for (TmavArcViewRead* reader : readers)
      if (reader && reader->getStorage() == Storage.get()) {
        reader->setIsActive(false);
        reader->Clear();
        reader->setStorage(nullptr);
      }
    // The group still refers to a parameter from this storage's book, so it is emptied before the
    // storage closes.
    if (Owner->ViewGroup && Owner->ViewGroup->getStorage() == Storage.get()) {
      Owner->GroupPars->Clear();
      Owner->ViewGroup->Assign(Owner->GroupPars.get());
      Owner->ViewGroup->setStorage(nullptr);
    }
  }
  Storage->Close();
}

// An exception from Open counts as a plain failure, so the caller has one result to test, and
// either outcome is written to this client's history.
bool TmavArcWriteClientStg::Connect() {
  History.AddMessage(Format("Попытка подсоединения к хранилищу \"%s\"...", Alias));
  bool connected = false;
  try {
    connected = Storage->Open(Alias);
  } catch (const std::exception&) {
    connected = false;
  }
  if (connected)
    History.AddMessage(Format("Соединение к хранилищу с псевдонимом \"%s\" установлено", Alias));
  else
    History.AddError(Format("Невозможно установить соединение к хранилищу с псевдонимом \"%s\"", Alias), false,
                     false);
  return connected;
}

// The second byte selects the command: 1 for names, 2 for records. An empty request is logged, a
// one-byte request is dropped without a log entry, and in both cases the answer stays empty, which
// means no reply is sent.
void TmavArcWriteClientStg::ProcessRequest(TmavSessExchange& Exchange) {
  Exchange.Answer.clear();
  if (Exchange.Request.empty()) {
    History.AddError("Длина пакета запроса данных равна 0", false, false);
    return;
  }
  if (Exchange.Request.size() < 2) return;
  const uint8_t command = Exchange.Request[1];
  const auto size = static_cast<uint32_t>(Exchange.Request.size());
  try {
    if (command == 1) {
      Exchange.Answer = AnswerNames(Exchange.Request.data(), size);
    } else if (command == 2) {
      Exchange.Answer = AnswerRecords(Exchange.Request.data(), size);
    } else {
      // Room for two hex digits and the terminating zero, which is enough for any byte value.
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", command);
      History.AddError(std::string("Неизвестный код команды : 0x") + hex, false, false);
    }
  } catch (const std::exception&) {
    // A packet that ends inside a field gets no answer; the client stays.
    Exchange.Answer.clear();
  }
}

// The two leading bytes are skipped and the rest is read as pairs of task byte and code string
// until the packet ends. Each pair comes back with the name added, in request order and without a
// header or count. A parameter that is not found, or a storage that is not connected, gives an
// empty name, so the client can still match replies to requests.
std::vector<uint8_t> TmavArcWriteClientStg::AnswerNames(const uint8_t* Data, uint32_t Size) {
  TmavArcReadNetData request(0, Data, Size, false);
  request.Skip(2);
  TmavArcListPar* book = Storage->getConnected() ? Storage->getListPar() : nullptr;
  if (book) {
    // A parameter added since the last load gets its name.
    book->setIsReload(true);
    book->setIsReload(false);
  }
  TmavArcReadNetData reply;
  while (!request.IsEnd()) {
    const uint8_t task = request.ReadByte();
    const std::string code = request.ReadString();
    TmavArcPar* par = book ? book->GetParOverCodeAndIdTask(code, task) : nullptr;
    reply.AppendByte(task);
    reply.AllocStringToData(code);
    reply.AllocStringToData(par ? par->Name : std::string());
  }
  return Bytes(reply);
}

// The request holds kind, command, item count, for periodic kinds a period type and a 16-bit
// period, then the items as start time, task and code. The reply repeats that header and follows
// it with flagged entries. If the count promises more items than the packet holds, the read throws
// and ProcessRequest discards the whole reply.
std::vector<uint8_t> TmavArcWriteClientStg::AnswerRecords(const uint8_t* Data, uint32_t Size) {
  TmavArcReadNetData request(0, Data, Size, false);
  const uint8_t kind = request.ReadByte();
  request.ReadByte();
  const uint16_t n = request.ReadWord();
  const bool periodic = kind == taPeriodicAnalog || kind == taPeriodicCounter;
  uint8_t typePeriod = 0;
  uint16_t period = 0;
  if (periodic) {
    typePeriod = request.ReadByte();
    period = request.ReadWord();
  }
  TmavArcListPar* book = Storage->getConnected() ? Storage->getListPar() : nullptr;
  if (book) book->setIsReload(true);

  std::vector<uint8_t> reply;
  reply.push_back(kind);
  reply.push_back(2);
  if (periodic) {
    reply.push_back(typePeriod);
    reply.push_back(static_cast<uint8_t>(period & 0xFF));
    reply.push_back(static_cast<uint8_t>(period >> 8));
  }
  // The number of entries is known only at the end, so two zero bytes hold its place. They sit at
  // offset 5 for periodic kinds and at offset 2 for the others.
  const size_t countAt = reply.size();
  reply.push_back(0);
  reply.push_back(0);
  uint16_t count = 0;

  // Every entry has the same front part of time, task, code and flag; rec is null for the flags
  // that carry no value. The caller must raise count itself for each call.
  auto append = [&](mav::TDateTime time, uint8_t task, const std::string& code, uint8_t flag, const Record* rec) {
    TmavArcReadNetData entry;
    entry.AppendDouble(time);
    entry.AppendByte(task);
    entry.AllocStringToData(code);
    entry.AppendByte(flag);
    if (rec) entry.AppendData(rec->Value, rec->Size);
    reply.insert(reply.end(), entry.getData(), entry.getData() + entry.getSize());
  };

  TmavArcWriteSystemStg& sys = *Owner;
  // Times are in days, so reading goes one day past the present and still finds records whose
  // clock ran somewhat ahead.
  const mav::TDateTime limit = mav::Now() + 1.0;
  // Added to the last sent time to form the time of the closing entry. It is the archive's period
  // but at most one minute: a one-second archive steps by a second, an hourly one by a minute.
  // Other kinds step by a millisecond.
  const mav::TDateTime step = periodic ? std::min(mavArcGetPeriodInDateTime(static_cast<TmavArcEnumTypePeriod>(typePeriod),
                                                                            period),
                                                  kOneMinute)
                                       : kOneMs;
  bool cut = false;
  // Each item begins with the reply at or below kReplyLimit, as the test at the end of the loop
  // ensures. The first record of a parameter is therefore sent in every case, and a cut comes only
  // after some progress.
  for (uint16_t item = 0; item < n && !cut; ++item) {
    const mav::TDateTime start = request.ReadDouble();
    const uint8_t task = request.ReadByte();
    const std::string code = request.ReadString();
    TmavArcPar* par = book ? book->GetParOverCodeAndIdTask(code, task) : nullptr;
    if (!par) {
      ++count;
      append(start, task, code, kFlagUnknown, nullptr);
    } else if (kind >= taPeriodicAnalog && kind <= taNoPeriodicCounter) {
      // The shared group is refilled with this one parameter, which is why the periodic rows below
      // are read at item 0 only.
      sys.GroupPars->Clear();
      sys.GroupPars->Add(par);
      sys.ViewGroup->Assign(sys.GroupPars.get());
      TmavArcViewRead* reader = nullptr;
      switch (kind) {
        case taPeriodicAnalog: reader = sys.PeriodicAnalog.get(); break;
        case taPeriodicCounter: reader = sys.PeriodicCounter.get(); break;
        case taEvent: reader = sys.Event.get(); break;
        case taNoPeriodicAnalog: reader = sys.NoPeriodicAnalog.get(); break;
        default: reader = sys.NoPeriodicCounter.get(); break;
      }
      // Point the reader at this client without reading yet.
      reader->setIsActive(false);
      reader->Clear();
      reader->setStorage(Storage.get());
      reader->setViewGroup(sys.ViewGroup.get());
      sys.ViewGroup->setStorage(Storage.get());
      if (periodic) {
        // The cast holds because periodic is true only for the two kinds whose readers were chosen
        // from the periodic ones.
        auto* p = static_cast<TmavArcPeriodicViewRead*>(reader);
        p->setTypePeriod(static_cast<TmavArcEnumTypePeriod>(typePeriod));
        p->setPeriod(period);
      }
      mav::TDateTime last = start;
      bool any = false;
      mav::TDateTime lastSent = 0;
      bool sentThisPar = false;
      // Growing windows from the start, so that a reply never reads the rest of the range.
      // A periodic archive starts with about the periods one reply can carry; others with a day.
      mav::TDateTime from = start;
      mav::TDateTime span =
          periodic ? kPeriodsFirstWindow * mavArcGetPeriodInDateTime(static_cast<TmavArcEnumTypePeriod>(typePeriod), period)
                   : 1.0;
      // Written as a negation so that it catches NaN as well as zero and negative lengths. With
      // such a span the window would never move forward and the loop would not end.
      if (!(span > 0)) span = 1.0;
      bool first = true;
      // A start later than limit skips the loop entirely, and the parameter gets just a closing
      // entry bearing its own start time.
      while (!cut && from <= limit) {
        const mav::TDateTime to = std::min(from + span, limit);
        reader->setIsActive(false);
        reader->Clear();
        reader->ReadBetweenDateTime(from, to);
        reader->setIsActive(true);
        std::vector<Record> rows;
        // A window starts where the previous one ended, so a record on that border could be read
        // twice; after the first window, records at from are dropped. The tolerance of 1e-9 day is
        // about 0.09 ms, so records one millisecond apart still count as different.
        auto take = [&](mav::TDateTime t) { return first || t > from + kSameTime; };
        // The value part depends on the kind: analog records take 8 bytes of value and 2 of
        // filling or quality, counters 4 and 2, events 2 and 2. The Size given to each Record must
        // match the offsets stored into it.
        if (kind == taPeriodicAnalog) {
          auto* r = sys.PeriodicAnalog.get();
          for (int i = 0; i < r->getRowCount(); ++i) {
            auto* row = r->getRow(i);
            // Periodic rows can lack a value for the parameter; such rows are passed over and get
            // no entry in the reply.
            if (row->getCount() < 1 || !row->getItems(0)->IsPresent() || !take(row->DateTime)) continue;
            Record rec{row->DateTime, {}, 10};
            Store(rec, 0, row->getItems(0)->Value);
            Store(rec, 8, static_cast<uint16_t>(row->getItems(0)->Filling));
            rows.push_back(rec);
          }
        } else if (kind == taPeriodicCounter) {
          auto* r = sys.PeriodicCounter.get();
          for (int i = 0; i < r->getRowCount(); ++i) {
            auto* row = r->getRow(i);
            if (row->getCount() < 1 || !row->getItems(0)->IsPresent() || !take(row->DateTime)) continue;
            Record rec{row->DateTime, {}, 6};
            Store(rec, 0, static_cast<uint32_t>(row->getItems(0)->Value));
            Store(rec, 4, static_cast<uint16_t>(row->getItems(0)->Filling));
            rows.push_back(rec);
          }
        } else if (kind == taEvent) {
          auto* r = sys.Event.get();
          for (int i = 0; i < r->getRowCount(); ++i) {
            auto* row = r->Get(i);
            if (!take(row->DateTime)) continue;
            Record rec{row->DateTime, {}, 4};
            Store(rec, 0, row->Value);
            Store(rec, 2, row->Quality.Value);
            rows.push_back(rec);
          }
        } else if (kind == taNoPeriodicAnalog) {
          auto* r = sys.NoPeriodicAnalog.get();
          for (int i = 0; i < r->getRowCount(); ++i) {
            auto* row = r->Get(i);
            if (!take(row->DateTime)) continue;
            Record rec{row->DateTime, {}, 10};
            Store(rec, 0, row->Value);
            Store(rec, 8, row->Quality.Value);
            rows.push_back(rec);
          }
        } else {
          auto* r = sys.NoPeriodicCounter.get();
          for (int i = 0; i < r->getRowCount(); ++i) {
            auto* row = r->Get(i);
            if (!take(row->DateTime)) continue;
            Record rec{row->DateTime, {}, 6};
            Store(rec, 0, row->Value);
            Store(rec, 4, row->Quality.Value);
            rows.push_back(rec);
          }
        }
        // The rows were copied into records above, so the shared reader can be emptied before they
        // are sent.
        reader->setIsActive(false);
        reader->Clear();
        for (const Record& rec : rows) {
          ++count;
          any = true;
          last = rec.Time;
          // A run of one time that this reply started is finished first.
          const bool inRun = sentThisPar && std::abs(rec.Time - lastSent) <= kSameTime;
          // Splitting a run of equal times would give a cut entry the same time as a record
          // already sent, and a client continuing from that time would receive the run again from
          // its beginning.
          if (reply.size() > kReplyLimit && !inRun) {
            append(last, task, code, kFlagCut, nullptr);
            cut = true;
            break;
          }
          append(last, task, code, kFlagRecord, &rec);
          lastSent = rec.Time;
          sentThisPar = true;
        }
        // The last window has been read, so the parameter is complete and receives its closing
        // entry below.
        if (to >= limit) break;
        // Full already: the closing entry follows without reading further.
        if (reply.size() > kReplyLimit && any) break;
        first = false;
        from = to;
        // Doubling keeps long empty stretches cheap. With a one-minute period the windows last
        // 160, 320, 640 minutes and so on, so an empty year is crossed in 12 reads instead of more
        // than 3000.
        span *= 2;
      }
      if (!cut) {
        // The closing time lies just after the last sent record, so a later request starting there
        // does not repeat it. Without any record it remains the requested start.
        if (any) last = lastSent + step;
        ++count;
        append(last, task, code, kFlagEnd, nullptr);
      }
    }
    // Items after this point get no entry at all, so the client must ask for them again.
    if (reply.size() > kReplyLimit) break;
  }
  // The count covers all entries, including the cut, closing and unknown ones, not just those with
  // a value.
  Put16(reply, countAt, count);
  History.AddMessage(Format("Отправлено %d записей", count));
  return reply;
}

// ---- service ----

TmavArcWriteSystemStg::TmavArcWriteSystemStg()
    : ComputerName(mav::GetComputerNameA()),
      Context(TmavArcReadContext::Exists() ? nullptr : std::make_unique<TmavArcReadContext>()),
      GroupPars(std::make_unique<TmavArcListParTemplate>(false)) {
  // The group takes the parameter list's pointer and the readers take the group's, so the three
  // must be created in this order.
  ViewGroup = std::make_unique<TmavArcViewGroupRead>(GroupPars.get());
  // Hand-built: a reload mark of a book must never re-assign it.
  ViewGroup->IsReload = false;
  // The readers start with no storage and a placeholder period; AnswerRecords sets the real ones
  // for each request.
  PeriodicAnalog = std::make_unique<TmavArcPeriodicAnalogViewRead>(nullptr, ViewGroup.get(), tpMinute, 1, 0, false);
  PeriodicCounter = std::make_unique<TmavArcPeriodicCounterViewRead>(nullptr, ViewGroup.get(), tpMinute, 1, 0, false);
  NoPeriodicAnalog = std::make_unique<TmavArcNoPeriodicAnalogViewRead>(nullptr, ViewGroup.get(), 0, false);
  NoPeriodicCounter = std::make_unique<TmavArcNoPeriodicCounterViewRead>(nullptr, ViewGroup.get(), 0, false);
  Event = std::make_unique<TmavArcEventViewRead>(nullptr, ViewGroup.get(), 0, false);
  TmavArcViewRead* readers[] = {PeriodicAnalog.get(), PeriodicCounter.get(), NoPeriodicAnalog.get(),
                                NoPeriodicCounter.get(), Event.get()};
  for (TmavArcViewRead* reader : readers) reader->setIsActive(false);
  Session = std::make_unique<mav::TMAVSessSrv>();
}

void TmavArcWriteSystemStg::Start() {
  mav::TMAVSessSrv& s = *Session;
  // The handlers are bound before Register, so that an event raised by the registration already
  // finds them. They capture this, which is why the destructor removes the session first.
  s.OnClientConnect = [this](mav::TMAVSessSrv* sender) { HandleClientConnect(sender->Exchange); };
  s.OnClientData = [this](mav::TMAVSessSrv* sender) { HandleClientData(sender->Exchange); };
  s.OnClientDisconnect = [this](mav::TMAVSessSrv*, int32_t number) { HandleClientDisconnect(number); };
  s.OnStart = [this](mav::TMAVSessSrv*) { HandleKernelStarted(); };
  s.OnStop = [this](mav::TMAVSessSrv*) { HandleKernelStopped(); };
  s.ServerID = ServerID;
  mav::WdServ().SetActive(true);
  s.Register();
  s.AutoRegister = true;
}

TmavArcWriteSystemStg::~TmavArcWriteSystemStg() {
  OnClientsChanged = nullptr;
  OnClientHistoryChanged = nullptr;
  History.OnChanged = nullptr;
  // Once the session is gone no handler can run. The clients are then cleared explicitly, because
  // members are destroyed in reverse order of declaration: the readers and view group would
  // otherwise be gone before the client destructors reach for them.
  Session.reset();
  Clients.Clear();
}

void TmavArcWriteSystemStg::ClientsChanged() {
  if (OnClientsChanged) OnClientsChanged();
}

void TmavArcWriteSystemStg::HandleClientConnect(TmavSessExchange& Exchange) {
  Exchange.Answer.clear();
  if (Exchange.Request.empty()) {
    History.AddError("Ошибка в пакете подсоединения клиента", false, false);
    return;
  }
  int index = -1;
  // A second connect under a number in use gets no answer and leaves the existing client
  // untouched.
  if (Clients.GetClientOverNumber(Exchange.ClientNumber, index)) {
    History.AddError(Format("Попытка подсоединения клиента с уже существующим номером #%d", Exchange.ClientNumber),
                     false, false);
    return;
  }
  std::string computer, alias;
  try {
    TmavArcReadNetData request(0, Exchange.Request.data(), static_cast<uint32_t>(Exchange.Request.size()), false);
    computer = request.ReadString();
    alias = request.ReadString();
  } catch (const std::exception&) {
    History.AddError("Ошибка в пакете подсоединения клиента", false, false);
    return;
  }
  auto* client = new TmavArcWriteClientStg(this, Exchange.ClientNumber, alias, computer);
  // The result is kept in a local because the client may be deleted before the reply is built.
  const bool connected = client->Connect();
  Clients.Add(client);
  History.AddMessage("Подсоединён клиент #" + std::to_string(Exchange.ClientNumber) + " с компьютера \"" + computer +
                     "\"");
  if (!connected) {
    // The list is sorted, so the position of the new client is not simply the last one and has to
    // be looked up by number. Deleting it frees the client.
    Clients.GetClientOverNumber(Exchange.ClientNumber, index);
    if (index >= 0) Clients.Delete(index);
  }
  // A storage that failed to open is still answered, with 0 in the second byte, unlike a malformed
  // or duplicate connect, which gets silence.
  TmavArcReadNetData reply;
  reply.AppendByte(2);
  reply.AppendByte(connected ? 1 : 0);
  reply.AllocStringToData(ComputerName);
  Exchange.Answer = Bytes(reply);
  ClientsChanged();
}

void TmavArcWriteSystemStg::HandleClientDisconnect(int32_t Number) {
  int index = -1;
  if (TmavArcWriteClientStg* client = Clients.GetClientOverNumber(Number, index)) {
    // Closes the storage before the list deletes the client; the client's destructor then detaches
    // the shared readers.
    client->getStorage()->Close();
    Clients.Delete(index);
    History.AddMessage(Format("Отсоединён клиент #%d", Number));
  } else {
    History.AddWarning(Format("Отсоелинение неподсоединенного клиента #%d", Number), false);
  }
  ClientsChanged();
}

void TmavArcWriteSystemStg::HandleClientData(TmavSessExchange& Exchange) {
  Exchange.Answer.clear();
  int index = -1;
  TmavArcWriteClientStg* client = Clients.GetClientOverNumber(Exchange.ClientNumber, index);
  if (!client) {
    History.AddWarning(Format("Запрос данных от неподсоединенного клиента #%d", Exchange.ClientNumber), false);
    return;
  }
  client->ProcessRequest(Exchange);
}

void TmavArcWriteSystemStg::HandleKernelStarted() {
  History.AddMessage("Соединение с WinTelvar установлено");
  // The registration went out just before: a refusal stands until the kernel starts again.
  const int32_t result = Session->RegisterResult();
  // Either sign of success is enough; an error is logged only when the server is not registered
  // and the result is something other than WD_S_OK.
  if (Session->IsRegistered() || result == mav::WD_S_OK) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
  History.AddError(Format("Ошибка регистрации сервера %d в WinTelvar", Session->ServerID) +
                       (result == mav::WD_E_ACCESSDENIED ? ": в доступе отказано" : "") + ", Код:" + code,
                   false, false);
}

void TmavArcWriteSystemStg::HandleKernelStopped() {
  History.AddMessage("Соединение с WinTelvar не установлено. Остановлен");
}

}  // namespace mavArc
