// controller_sim: a server partner that stands in for controllers in tests. It announces node
// addresses, registers server identifiers and answers connect and data requests from a script:
//   node <address>                 a node address it serves (decimal or 0x hexadecimal)
//   server <identifier>            a server identifier to register
//   connect <action>               the answer to connect requests
//   data <request hex> <action>    the answer to a data request of these bytes
//   data * <action>                the answer to any other data request
// where <action> is [delay <ms>] followed by "answer <hex>" ("-" for none), "status <n>" (a failed
// reply) or "drop" (no reply at all). It prints "ready" once registered and a line for every
// message: "connect <session>", "data <session> <hex>", "end <session>", "close <session>".
#include <QCoreApplication>
#include <QTimer>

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
#include "platform/le_bytes.h"

namespace {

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
  bool said = false;

  void KernelStarted() override {
    std::vector<uint8_t> announce(4 * nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) mav::StoreLe32(announce.data() + 4 * i, static_cast<uint32_t>(nodes[i]));
    Send(mav::kMsgAnnounceNodes, static_cast<int32_t>(nodes.size()), announce);
    bool all = true;
    for (int32_t id : servers) all = Send(mav::kMsgRegister, id, {}) == 0 && all;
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
      else if (onOtherData) action = &*onOtherData;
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
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: controller_sim <script>\n");
    return 2;
  }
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
