// controller_sim: a server partner that stands in for controllers in tests. It announces node
// addresses, registers server identifiers and answers connect and data requests from a script:
//   node <address>                 a node address it serves (decimal or 0x hexadecimal)
//   server <identifier>            a server identifier to register
//   connect <action>               the answer to connect requests
//   data <request hex> <action>    the answer to a data request of these bytes
//   data * <action>                the answer to any other data request
// where <action> is [delay <ms>] followed by "answer <hex>" ("-" for none), "status <n>" (a failed
// reply) or "drop" (no reply at all). A controller's archive records answer the records request
// (command 13: archive number, key, start time) that no "data" line names:
//   record <archive> <time> <hex>  the next record of an archive (its key is its index); time is
//                                  the controller time a request without key starts from
//   portion <n>                    records per answer (100 unless given)
//   pace <ms>                      a pause before each records or pieces answer (none unless given)
// A gathered request (requests laid end to end, each led by its 16-bit length, the length included)
// that no "data" line names is answered piece by piece:
//   piece <request hex> <hex>      the answer to a piece of these bytes; the answer to the gathered
//                                  request is those of its pieces in their order (a piece no line
//                                  names adds nothing)
// The answer is status 1, the record length, the records from the key (or from the first at or
// after the start time for key -1), the next key and the end flag (1 once the last is sent). It prints "ready" once
// registered and a line for every message: "connect <session>", "data <session> <hex>", "end <session>", "close
// <session>". When the kernel refuses it as a server it says so on standard error and ends with status 3.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_daemon.h"
#include "link/wd_part.h"
#include "platform/heap.h"
#include "platform/le_bytes.h"

namespace {

//! The exit status once the kernel refused to have it as a server.
constexpr int kRefusedExit = 3;

constexpr char kUsage[] =
    "usage: controller_sim <script>\n"
    "Stands in for controllers: registers as a server partner of the kernel and answers as the script says\n"
    "(its lines: node, server, connect, data, record, portion, pace, piece; see the source's head).\n";

struct Action {
  int delayMs = 0;
  enum { Answer, Status, Drop } kind = Drop;
  std::vector<uint8_t> bytes;
  int32_t status = 0;
};

std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
  if (text == "-") return std::vector<uint8_t>{};
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const uint8_t* p, int32_t n) {
  std::string text;
  char buf[3];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    text += buf;
  }
  return text.empty() ? "-" : text;
}

std::optional<Action> ParseAction(std::istringstream& in) {
  Action action;
  std::string word;
  if (!(in >> word)) return std::nullopt;
  if (word == "delay") {
    if (!(in >> action.delayMs >> word)) return std::nullopt;
  }
  if (word == "answer") {
    std::string hex;
    if (!(in >> hex)) return std::nullopt;
    auto bytes = FromHex(hex);
    if (!bytes) return std::nullopt;
    action.kind = Action::Answer;
    action.bytes = *bytes;
  } else if (word == "status") {
    action.kind = Action::Status;
    if (!(in >> action.status)) return std::nullopt;
  } else if (word != "drop") {
    return std::nullopt;
  }
  return action;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class Simulator : public mav::TWdPartnerItem {
public:
  std::vector<int32_t> nodes, servers;
  std::optional<Action> onConnect;
  std::map<std::vector<uint8_t>, Action> onData;
  std::optional<Action> onOtherData;
  struct Record {
    uint32_t time;
    std::vector<uint8_t> bytes;
  };
  std::map<uint8_t, std::vector<Record>> records;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> pieces;
  size_t portion = 100;
  int paceMs = 0;
  bool said = false;

  //! The answer of a records request from the archive's records; false when it has none.
  bool Records(const uint8_t* data, int32_t count, std::vector<uint8_t>& answer) const {
    if (count < 6 || data[0] != 13) return false;
    const auto found = records.find(data[1]);
    if (found == records.end()) return false;
    const auto& list = found->second;
    const uint32_t key = mav::LoadLe32(data + 2);
    const uint32_t start = count >= 10 ? mav::LoadLe32(data + 6) : 0;
    size_t from = key;
    if (key == 0xFFFFFFFFu) {
      from = 0;
      while (from < list.size() && list[from].time < start) ++from;
    }
    from = std::min(from, list.size());
    const size_t to = std::min(list.size(), from + portion);
    const size_t length = list.empty() ? 1 : list.front().bytes.size();
    answer.clear();
    answer.reserve(7 + (to - from) * length + 5);
    answer.assign(4, 0);
    mav::StoreLe32(answer.data(), 1u);
    answer.push_back(1);
    answer.push_back(static_cast<uint8_t>(length));
    answer.push_back(static_cast<uint8_t>(length >> 8));
    for (size_t i = from; i < to; ++i) answer.insert(answer.end(), list[i].bytes.begin(), list[i].bytes.end());
    unsigned char next[4];
    mav::StoreLe32(next, static_cast<uint32_t>(to));
    answer.insert(answer.end(), next, next + 4);
    answer.push_back(to == list.size() ? 1 : 0);
    return true;
  }

  //! The answer of a gathered request from the answers of its pieces; false when it is none or
  //! no piece of it is named.
  bool Pieces(const uint8_t* data, int32_t count, std::vector<uint8_t>& answer) const {
    if (pieces.empty()) return false;
    std::vector<uint8_t> body;
    bool named = false;
    for (int32_t at = 0; at < count;) {
      if (count - at < 2) return false;
      const int32_t length = data[at] | data[at + 1] << 8;
      if (length < 2 || length > count - at) return false;
      const auto found = pieces.find(std::vector<uint8_t>(data + at, data + at + length));
      if (found != pieces.end()) {
        named = true;
        body.insert(body.end(), found->second.begin(), found->second.end());
      }
      at += length;
    }
    if (!named) return false;
    answer.assign(4, 0);
    mav::StoreLe32(answer.data(), 1u);
    answer.insert(answer.end(), body.begin(), body.end());
    return true;
  }

  void KernelStarted() override {
    std::vector<uint8_t> announce(4 * nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) mav::StoreLe32(announce.data() + 4 * i, static_cast<uint32_t>(nodes[i]));
    const int32_t announced = Send(mav::kMsgAnnounceNodes, static_cast<int32_t>(nodes.size()), announce);
    bool refused = false;
    if (announced != mav::WD_S_OK) refused = Refused("announcement of nodes", announced);
    bool all = true;
    for (int32_t id : servers) {
      const int32_t result = Send(mav::kMsgRegister, id, {});
      if (result == mav::WD_S_OK) continue;
      all = false;
      if (Refused("registration of server " + std::to_string(id), result)) refused = true;
    }
    // A refusal stands until someone else runs the program: it ends, saying why.
    if (refused) return QCoreApplication::exit(kRefusedExit);
    if (all && !said) Say("ready"), said = true;
    else if (all) Say("registered");
  }
  void KernelStopped() override { Say("stopped"); }
  void MessageArrived(const uint8_t* whole, const uint8_t*, int32_t) override {
    const int32_t message = static_cast<int32_t>(mav::LoadLe32(whole));
    const int32_t session = static_cast<int32_t>(mav::LoadLe32(whole + 4));
    if (message == mav::kMsgEndExchange) Say("end " + std::to_string(session));
    else if (message == mav::kMsgEndSession) Say("close " + std::to_string(session));
  }
  bool RequestArrived(const uint8_t* whole, const uint8_t* data, int32_t count, std::vector<uint8_t>& answer) override {
    const int32_t message = static_cast<int32_t>(mav::LoadLe32(whole));
    const int32_t session = static_cast<int32_t>(mav::LoadLe32(whole + 4));
    const Action* action = nullptr;
    if (message == mav::kMsgConnect) {
      Say("connect " + std::to_string(session) + " " + ToHex(data, count));
      if (onConnect) action = &*onConnect;
    } else if (message == mav::kMsgData) {
      Say("data " + std::to_string(session) + " " + ToHex(data, count));
      const auto found = onData.find(std::vector<uint8_t>(data, data + count));
      if (found != onData.end()) action = &found->second;
      else if (Records(data, count, answer) || Pieces(data, count, answer)) {
        if (paceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
        return true;
      } else if (onOtherData)
        action = &*onOtherData;
    }
    if (!action) return false;
    if (action->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(action->delayMs));
    if (action->kind == Action::Drop) return false;
    answer.resize(4);
    mav::StoreLe32(answer.data(), action->kind == Action::Answer ? 1u : static_cast<uint32_t>(action->status));
    if (action->kind == Action::Answer) answer.insert(answer.end(), action->bytes.begin(), action->bytes.end());
    return true;
  }

private:
  // Says a refusal of the kernel on standard error; false for a failure that is no refusal.
  static bool Refused(const std::string& what, int32_t result) {
    if (result != mav::WD_E_ACCESSDENIED) return false;
    std::fprintf(stderr, "controller_sim: %s refused by the kernel: 0x%08X\n", what.c_str(),
                 static_cast<uint32_t>(result));
    std::fflush(stderr);
    return true;
  }

  int32_t Send(int32_t message, int32_t value, const std::vector<uint8_t>& rest) {
    unsigned char prefix[8];
    mav::StoreLe32(prefix, static_cast<uint32_t>(message));
    mav::StoreLe32(prefix + 4, static_cast<uint32_t>(value));
    return Partner()->SendData(this, prefix, static_cast<int32_t>(rest.size()), rest.data());
  }
};

bool ReadScript(const char* path, Simulator& sim) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    if (word == "node" || word == "server") {
      std::string value;
      in >> value;
      (word == "node" ? sim.nodes : sim.servers).push_back(static_cast<int32_t>(std::stoll(value, nullptr, 0)));
    } else if (word == "record") {
      unsigned archive = 0;
      uint32_t time = 0;
      std::string hex;
      if (!(in >> archive >> time >> hex)) return false;
      auto bytes = FromHex(hex);
      if (!bytes || bytes->empty() || archive > 255) return false;
      auto& list = sim.records[static_cast<uint8_t>(archive)];
      if (!list.empty() && list.front().bytes.size() != bytes->size()) return false;
      list.push_back({time, *bytes});
    } else if (word == "portion") {
      if (!(in >> sim.portion) || sim.portion == 0) return false;
    } else if (word == "piece") {
      std::string request, hex;
      if (!(in >> request >> hex)) return false;
      auto bytes = FromHex(request);
      auto reply = FromHex(hex);
      if (!bytes || bytes->size() < 2 || !reply) return false;
      sim.pieces[*bytes] = *reply;
    } else if (word == "pace") {
      if (!(in >> sim.paceMs) || sim.paceMs < 0) return false;
    } else if (word == "connect") {
      sim.onConnect = ParseAction(in);
      if (!sim.onConnect) return false;
    } else if (word == "data") {
      std::string hex;
      in >> hex;
      auto action = ParseAction(in);
      if (!action) return false;
      if (hex == "*") sim.onOtherData = action;
      else if (auto bytes = FromHex(hex)) sim.onData[*bytes] = *action;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (word.size() > 1 && word[0] == '-') {
      std::fprintf(stderr, "unknown switch \"%s\"\n%s", word.c_str(), kUsage);
      return 2;
    }
  }
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  mav::KeepFreedLargeBlocks();
  QCoreApplication app(argc, argv);
  Simulator sim;
  if (!ReadScript(argv[1], sim)) {
    std::fprintf(stderr, "controller_sim: bad script %s\n", argv[1]);
    return 2;
  }
  mav::TWDPartner partner("SESSIONSERVER", 8);
  sim.SetPartner(&partner);
  mav::WdServ().SetActive(true);
  QTimer::singleShot(0, &app, [&] {
    try {
      sim.Acquire();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "controller_sim: %s\n", e.what());
    }
  });
  return app.exec();
}
