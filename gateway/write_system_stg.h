#pragma once
// The storage read gateway's service: the connected clients, each with its own storage opened by
// alias, and the answers to their names and records requests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collector/read_history.h"
#include "storage/list_template2.h"

namespace mav {
class TMAVSessSrv;
}

namespace mavArc {

class TmavArcIBStorage;
class TmavArcPar;
class TmavArcListParTemplate;
class TmavArcViewGroupRead;
class TmavArcPeriodicAnalogViewRead;
class TmavArcPeriodicCounterViewRead;
class TmavArcNoPeriodicAnalogViewRead;
class TmavArcNoPeriodicCounterViewRead;
class TmavArcEventViewRead;
class TmavArcWriteSystemStg;
class TmavArcReadContext;

//! The exchange a handler reads and answers: the client, the request behind the prefix and the
//! reply (empty: no answer).
struct TmavSessExchange {
  int32_t ClientNumber = 0;
  std::vector<uint8_t> Request;
  std::vector<uint8_t> Answer;
};

//! A history that keeps its newest entries only.
class TmavArcBoundedHistory : public TmavArcReadHistoryStateBase {
public:
  static constexpr int MaxEntries = 1000;
  void AddMessage(const std::string& text) override;
  void AddError(const std::string& text, bool stop, bool alarm) override;
  void AddWarning(const std::string& text, bool alarm) override;

private:
  void Trim();
};

//! One connected client with its own storage.
class TmavArcWriteClientStg {
public:
  TmavArcWriteClientStg(TmavArcWriteSystemStg* Owner, int32_t Number, std::string Alias, std::string Computer);
  ~TmavArcWriteClientStg();
  TmavArcWriteClientStg(const TmavArcWriteClientStg&) = delete;
  TmavArcWriteClientStg& operator=(const TmavArcWriteClientStg&) = delete;

  //! Opens the storage by its alias; whether it is connected.
  bool Connect();
  //! Answers the data request of the exchange; leaves the answer empty when it gives none.
  void ProcessRequest(TmavSessExchange& Exchange);

  int32_t getNumber() const { return Number; }
  const std::string& getAlias() const { return Alias; }
  const std::string& getComputer() const { return Computer; }
  TmavArcIBStorage* getStorage() const { return Storage.get(); }
  TmavArcBoundedHistory& getHistory() { return History; }

private:
  std::vector<uint8_t> AnswerNames(const uint8_t* Data, uint32_t Size);
  std::vector<uint8_t> AnswerRecords(const uint8_t* Data, uint32_t Size);

  TmavArcWriteSystemStg* Owner;
  int32_t Number;
  std::string Alias;
  std::string Computer;
  TmavArcBoundedHistory History;
  std::unique_ptr<TmavArcIBStorage> Storage;
};

//! The clients sorted by number (owned).
class TmavArcListWriteClientStg : public mavListTemplate2::TmavListTemplate2<TmavArcWriteClientStg> {
public:
  TmavArcListWriteClientStg();
  TmavArcWriteClientStg* GetClientOverNumber(int32_t Number, int& Index);
  static int CompareItems(TmavArcWriteClientStg* Item1, TmavArcWriteClientStg* Item2);
};

//! The service: clients, the common history and the shared readers.
class TmavArcWriteSystemStg {
public:
  //! The server identifier the session end registers.
  static constexpr uint16_t ServerID = 34380;

  TmavArcWriteSystemStg();
  ~TmavArcWriteSystemStg();
  TmavArcWriteSystemStg(const TmavArcWriteSystemStg&) = delete;
  TmavArcWriteSystemStg& operator=(const TmavArcWriteSystemStg&) = delete;

  //! Binds the handlers to the session server, registers it under ServerID and sets AutoRegister.
  void Start();
  //! The session server component.
  mav::TMAVSessSrv& getSession() { return *Session; }

  void HandleClientConnect(TmavSessExchange& Exchange);
  void HandleClientData(TmavSessExchange& Exchange);
  void HandleClientDisconnect(int32_t Number);
  void HandleKernelStarted();
  void HandleKernelStopped();

  TmavArcListWriteClientStg& getClients() { return Clients; }
  TmavArcBoundedHistory& getHistory() { return History; }
  //! The client list changed.
  std::function<void()> OnClientsChanged;
  //! A client's history changed.
  std::function<void(TmavArcWriteClientStg*)> OnClientHistoryChanged;
  //! The computer name sent in connect replies (this computer's by default).
  std::string ComputerName;

private:
  friend class TmavArcWriteClientStg;
  void ClientsChanged();

  // The histories' process-wide state, made here when the program has none.
  std::unique_ptr<TmavArcReadContext> Context;
  std::unique_ptr<mav::TMAVSessSrv> Session;
  TmavArcListWriteClientStg Clients;
  TmavArcBoundedHistory History;
  std::unique_ptr<TmavArcListParTemplate> GroupPars;
  std::unique_ptr<TmavArcViewGroupRead> ViewGroup;
  std::unique_ptr<TmavArcPeriodicAnalogViewRead> PeriodicAnalog;
  std::unique_ptr<TmavArcPeriodicCounterViewRead> PeriodicCounter;
  std::unique_ptr<TmavArcNoPeriodicAnalogViewRead> NoPeriodicAnalog;
  std::unique_ptr<TmavArcNoPeriodicCounterViewRead> NoPeriodicCounter;
  std::unique_ptr<TmavArcEventViewRead> Event;
};

}  // namespace mavArc
