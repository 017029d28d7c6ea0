#pragma once
// A read family for tests: a node answers the connect data "hi" with its version (1 is the one
// supported), an archive asks with the two bytes 01 <configuration> (or gathers 02 <n bytes>),
// and its answers are kept as hexadecimal text.
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "collector/read_base.h"
#include "collector/read_saver.h"

namespace mavArc::test {

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) text += digits[p[i] >> 4], text += digits[p[i] & 15];
  return text;
}

class TestArc;

class TestServer : public TmavArcReadServerStickData {
public:
  using TmavArcReadServerStickData::TmavArcReadServerStickData;
  void GetConnectData(std::vector<uint8_t>& data) override { data = {'h', 'i'}; }
  bool IsVersionSupported() override { return RemoteVersion == 1; }
  void HandleConnectAnswer(const uint8_t* data, int32_t length) override {
    connectAnswers.push_back(Hex(data, static_cast<size_t>(length)));
    if (failConnectAnswer) throw mav::Exception("плохой ответ");
    for (int i = 0; i < getCount(); ++i)
      if (Get(i)->Reading) Get(i)->ReadAtOnce();
  }
  void HandleStickAnswer(TmavArcReadNetData& answer) override {
    stickAnswers.push_back(Hex(answer.getData(), answer.getSize()));
  }
  mav::TDateTime TimeFromNode(mav::TDateTime t, TmavArcEnumTypePeriod) override { return t; }
  mav::TDateTime TimeToNode(mav::TDateTime t, TmavArcEnumTypePeriod) override { return t; }
  mav::TDateTime TimeFromStorage(mav::TDateTime t, TmavArcEnumTypePeriod) override { return t; }
  mav::TDateTime TimeToStorage(mav::TDateTime t, TmavArcEnumTypePeriod) override { return t; }

  std::vector<std::string> connectAnswers;
  std::vector<std::string> stickAnswers;
  bool failConnectAnswer = false;
};

class TestArc : public TmavArcReadArc {
public:
  TestArc(TestServer* server, int32_t id, const std::string& periodRead, bool active,
          TmavArcEnumTypePeriod typePeriod = tpMinute, int32_t period = 1)
      : TmavArcReadArc(typePeriod, period, periodRead, server, id, active) {}

  void SaveActive() override { ++savedActive; }
  TmavArcEnumTypeArc GetTypeArc() override { return typeArc; }
  TmavArcBase* GetArchive() override { return nullptr; }
  mav::TDateTime GetFirstReadTime() override { return 0; }
  mav::TDateTime GetLastRecordTime() override { return lastRecord; }
  void SaveLastRecordTime(mav::TDateTime t) override { lastRecord = t; }
  void SetLastReadTime(mav::TDateTime t) override { lastRecord = t; }
  std::string GetKindText() override { return "тест"; }
  std::string GetName() override { return "Arc=" + std::to_string(IdConfig); }

  //! The request: the one of the family, or a gathered packet when stick is not empty.
  void ReadNow(mav::TDateTime) override {
    ++reads;
    if (!stick.empty()) {
      static_cast<TestServer*>(Server)->StickData(stick);
      return;
    }
    const uint8_t request[] = {1, static_cast<uint8_t>(IdConfig)};
    Server->SendRequest(0, request, 2, [this](TmavArcReadNetData& answer) { Answer(answer); });
    for (int i = 1; i < extraRequests + 1; ++i) {
      const uint8_t more[] = {1, static_cast<uint8_t>(IdConfig + i)};
      Server->SendRequest(0, more, 2, [this](TmavArcReadNetData& answer) { Answer(answer); });
    }
  }
  void Answer(TmavArcReadNetData& answer) {
    answers.push_back(Hex(answer.getData(), answer.getSize()));
    Answered = true;
    if (onAnswer) onAnswer(answer);
    if (failAnswers > 0) {
      --failAnswers;
      answer.Skip(100);  // reads past the end
    }
    ScheduleNextRead();
  }

  TmavArcEnumTypeArc typeArc = taPeriodicAnalog;
  mav::TDateTime lastRecord = 0;
  int savedActive = 0;
  int reads = 0;
  int extraRequests = 0;
  int failAnswers = 0;
  std::vector<uint8_t> stick;
  std::vector<std::string> answers;
  std::function<void(TmavArcReadNetData&)> onAnswer;
};

//! A read configuration of the test family.
struct TestConfig {
  int32_t id;
  int32_t la;
  int32_t instN;
  int32_t serverClass;
  std::string periodRead;
  bool active = true;
};

class TestSystem : public TmavArcReadSystem {
public:
  TestSystem() { Name = "Тестовые архивы"; }
  uint8_t GetKind() override { return 0; }
  void LoadConfig() override {
    MarkAllRemoved();
    for (const auto& c : configs) {
      auto* server = static_cast<TestServer*>(FindServer(c.la, c.instN, c.serverClass));
      if (!server) {
        server = new TestServer(this, c.la, c.instN, c.serverClass);
        Add(server);
      }
      server->RemoveMark = false;
      TestArc* arc = nullptr;
      for (int i = 0; i < server->getCount(); ++i)
        if (server->Get(i)->IdConfig == c.id) arc = static_cast<TestArc*>(server->Get(i));
      if (!arc) {
        arc = new TestArc(server, c.id, c.periodRead, c.active);
        server->Add(arc);
      }
      arc->RemoveMark = false;
      arc->SetPeriodRead(c.periodRead);
    }
    DeleteMarked();
    Changed(true);
    for (int i = 0; i < getCount(); ++i) Get(i)->Start("");
  }
  TestServer* Server(int i) { return static_cast<TestServer*>(Get(i)); }
  TestArc* Arc(int server, int i) { return static_cast<TestArc*>(Get(server)->Get(i)); }

  std::vector<TestConfig> configs;
};

//! Runs act once, at the first answer of the server that comes once when() holds, before the
//! answer is handled: what the user does while that answer is on its way.
inline void BeforeAnswer(TmavArcReadServer& server, std::function<bool()> when, std::function<void()> act) {
  auto handle = server.Client->OnDataRecv;
  server.Client->OnDataRecv = [handle, when = std::move(when), act = std::move(act)](
                                  mav::TMAVSessClient* client, const uint8_t* data, int32_t length) mutable {
    if (act && when()) std::exchange(act, nullptr)();
    handle(client, data, length);
  };
}

//! Runs act once, right after the first answer of the server that comes once when() holds has been
//! handled, before anything else runs: what the user does before the storage's next write pass.
inline void AfterAnswer(TmavArcReadServer& server, std::function<bool()> when, std::function<void()> act) {
  auto handle = server.Client->OnDataRecv;
  server.Client->OnDataRecv = [handle, when = std::move(when), act = std::move(act)](
                                  mav::TMAVSessClient* client, const uint8_t* data, int32_t length) mutable {
    const bool now = act && when();
    handle(client, data, length);
    if (now) std::exchange(act, nullptr)();
  };
}

//! What the user does while an answer of a catch-up is on its way: asks to read now ("Вычитать
//! все, не ожидая"), or stops and starts the archive.
enum class UserAction { ReadNow, Restart };
inline const char* ActionName(UserAction action) { return action == UserAction::ReadNow ? "ReadNow" : "Restart"; }
inline void PrintTo(UserAction action, std::ostream* out) { *out << ActionName(action); }
//! The user's action on an archive of a family; what it sends goes out at once.
inline void Act(UserAction action, TmavArcReadSystem& system, TmavArcReadArc& arc) {
  if (action == UserAction::ReadNow) {
    system.ResetWait();
  } else {
    arc.Deactivate("Локальный останов");
    arc.Activate("Локальный старт");
  }
  mav::GlobalListTimerAlarm().CheckAllExecute();
}

//! The texts of a history, oldest first.
inline std::vector<std::string> Texts(TmavArcReadHistoryStateBase& history) {
  std::vector<std::string> texts;
  auto& list = history.getListHistory();
  for (int i = list.getCount() - 1; i >= 0; --i) texts.push_back(list.Get(i)->Text);
  return texts;
}

}  // namespace mavArc::test
