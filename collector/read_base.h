#pragma once
// The read family base: a read system holds the read servers of a family, a read server stands
// for one remote node reached through its own session and holds the archives read from it. The
// base schedules connections and reads, queues requests one at a time on the session, logs every
// step into the histories, and handles stops, errors, clock changes and the selective read.
// Main thread only, driven by the global timer alarms and the session's events.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/timer_alarm.h"
#include "collector/read_history.h"
#include "collector/read_net_data.h"
#include "link/mav_sess.h"
#include "storage/arc_common.h"
#include "storage/list_template2.h"
#include "storage/read_config_base.h"

namespace mavArc {

class TmavArcBase;
class TmavArcReadServer;
class TmavArcReadArc;

//! "dd.mm.yy hh:mm:ss" of the histories.
std::string mavArcReadFormatTime(mav::TDateTime t);
//! The message of an answer to a request that is no longer its archive's current one.
inline constexpr char mavArcReadDroppedAnswer[] = "Ответ на прежний запрос отброшен";

//! What servers and archives have in common.
class TmavArcReadRule {
public:
  virtual ~TmavArcReadRule() = default;
  virtual bool IsActive() = 0;
  virtual void SetActive(bool value) = 0;
  virtual bool IsSelectiveRead() = 0;
  virtual void SetSelectiveRead(bool value) = 0;
  //! The name in the log file.
  virtual std::string GetName() = 0;
  virtual void Deactivate(const std::string& reason) = 0;
  virtual void Activate(const std::string& reason) = 0;
  virtual void Start(const std::string& reason) = 0;
  virtual void Stop(const std::string& reason, bool local) = 0;
  //! The user ends the current wait now.
  virtual void ResetWait() = 0;
  virtual void SetLastReadTime(mav::TDateTime t) = 0;
  virtual void SystemTimeChanged() = 0;

  //! Set by a configuration reload; cleared for every item still configured.
  bool RemoveMark = false;
};

//! One read family: its servers (owned, unsorted).
class TmavArcReadSystem : public mavListTemplate2::TmavListTemplate2<TmavArcReadServer>,
                          public TmavArcReadHistoryStateBase {
public:
  TmavArcReadSystem();
  //! Tells the state window to forget the system, then frees the servers.
  ~TmavArcReadSystem() override;

  //! 0 controller archives, 1 external devices, 2 controllers' external archives, 3 remote storages.
  virtual uint8_t GetKind() = 0;
  //! ResetWait of every server.
  virtual void ResetWait();
  //! Reads the family's configuration: marks, finds or creates, deletes the marked, starts.
  virtual void LoadConfig() = 0;

  //! The server of these numbers (searched from the last), or null.
  TmavArcReadServer* FindServer(int32_t LADest, int32_t InstN, int32_t ServerClass);
  TmavArcReadServer* GetServer(int index) const { return Get(index); }
  //! Start("Общий запуск") of every server, from the last.
  void StartAll();
  //! Stop("Общий останов", false) of every server.
  void StopAll();
  //! Marks every server and archive for removal.
  void MarkAllRemoved();
  //! Deletes every archive, then every server, still marked.
  void DeleteMarked();
  //! SystemTimeChanged of every server.
  void SystemTimeChangedAll();
  //! ForgetPosition of every archive.
  void ForgetPositionsAll();
  //! The change notification of every archive whose error mark differs from the value.
  void RefreshErrorMarksAll(bool value);

  //! The family's caption.
  std::string Name = "???";
};

//! One remote node: its session and its archives (owned, unsorted).
class TmavArcReadServer : public mavListTemplate2::TmavListTemplate2<TmavArcReadArc>,
                          public TmavArcReadRule,
                          public TmavArcReadHistoryStateBase {
public:
  //! Makes the session client for the node (ServerID from the class and instance) and binds it.
  TmavArcReadServer(TmavArcReadSystem* system, int32_t LADest, int32_t InstN, int32_t ServerClass);
  //! Tells the state window to forget the server; frees the archives, then the client (which
  //! disconnects an open session).
  ~TmavArcReadServer() override;

  //! The family reads the connect answer behind its first byte.
  virtual void HandleConnectAnswer(const uint8_t* data, int32_t length) = 0;
  //! The family checks RemoteVersion.
  virtual bool IsVersionSupported() = 0;
  //! The family's connect data; the base gives none.
  virtual void GetConnectData(std::vector<uint8_t>& data);
  bool IsActive() override;
  void SetActive(bool value) override;
  //! The answer path: the head request's handler, then the next request or the end of exchange.
  virtual void OnDataRecv(const uint8_t* data, int32_t length);
  bool IsSelectiveRead() override;
  void SetSelectiveRead(bool value) override;
  //! "SystemArc=%s La=%d InstN=%d ServerClass=%d".
  std::string GetName() override;
  void ResetWait() override;
  void Activate(const std::string& reason) override;
  void Deactivate(const std::string& reason) override;
  void SetLastReadTime(mav::TDateTime t) override;
  void Start(const std::string& reason) override;
  void Stop(const std::string& reason, bool local) override;
  //! The error entry; an empty text takes the text of the session's last status; with stop, Stop.
  virtual void AddHistoryState(const std::string& text, bool stop, bool alarm);
  void SystemTimeChanged() override;
  //! The family's conversions between the node's time and the storage's.
  virtual mav::TDateTime TimeFromNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) = 0;
  virtual mav::TDateTime TimeToNode(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) = 0;
  virtual mav::TDateTime TimeFromStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) = 0;
  virtual mav::TDateTime TimeToStorage(mav::TDateTime t, TmavArcEnumTypePeriod typePeriod) = 0;

  void AddError(const std::string& text, bool stop, bool alarm) override { AddHistoryState(text, stop, alarm); }

  TmavArcReadArc* GetArc(int index) const { return Get(index); }
  //! The alarm callback: connects when a read is due, else waits for the next read time.
  void TryConnect(mav::TDateTime fireTime);
  //! Waits for the next read time, or connects at once.
  void ConnectBySchedule();
  //! The earliest read time of the archives; 0 for none, or at once for an interval read when asked.
  mav::TDateTime GetNextReadTime(bool intervalMeansNow);
  //! Whether some archive's read is due.
  bool IsConnectNeeded(mav::TDateTime fireTime);
  //! Queues a request (the command byte in front when not 0) carrying the archive requests of
  //! those numbers; sends it when it is the only one.
  void SendRequest(uint8_t command, const void* data, int32_t length, TmavArcReadAnswerEvent handler,
                   std::vector<uint32_t> numbers = {});
  //! A number for an archive's request, unique on this server (never 0).
  uint32_t NewRequestNumber();
  //! Whether a queued request (on the wire or behind it) carries the archive request of that number.
  bool IsOnItsWay(uint32_t number) const;
  //! Whether the answer being handled is to the archive request of that number; outside the
  //! handling of a queued request's answer, to any request but 0.
  bool IsAnswering(uint32_t number) const;
  //! The place of the archive request of that number in the request being answered (0 the first),
  //! -1 when it is not there; outside the handling of a queued request's answer, 0 for any but 0.
  int AnswerPlace(uint32_t number) const;
  //! An archive goes: its requests on their way are kept in mind, so that their answers are known
  //! as answers to an archive that went, not to one the node was never asked about.
  void ForgetRequests(const TmavArcReadArc& arc);
  //! Whether the request being answered carries a request of an archive that went.
  bool AnswersGone() const;
  void OnKernelStarted();
  void OnKernelStopped();
  //! The connect answer: the version check, then the family's answer handling.
  void OnConnect(const uint8_t* data, int32_t length);
  void OnDisconnect();
  //! Deletes the server's alarm and every archive's.
  void DeleteAlarms();
  //! For the state window: 0 to 4.
  uint8_t GetStateCode();
  //! 2 active and inactive archives, 1 only active ones, 0 otherwise.
  uint8_t GetActiveState();
  bool HasInactiveArc();
  //! The session is open.
  bool IsConnected() const { return Client->IsConnected(); }
  //! Sets the waiting flag; a change tells the system.
  void SetWaiting(bool value);
  //! Keeps the session while an archive waits for room in the storage's write cache, looking
  //! every RoomPollMs; the archives ask again once there is room.
  void HoldForRoom();
  //! Whether some archive waits for room.
  bool WaitsForRoom();

  //! How often an archive waiting for room looks again.
  static constexpr int RoomPollMs = 1000;

  //! The pending connection alarm.
  mav::TmavTimerAlarmHandle AlarmId;
  //! The pending look for room.
  mav::TmavTimerAlarmHandle RoomAlarmId;
  //! Connection attempts since the last success or reschedule.
  uint32_t Attempts = 0;
  //! The first byte of the last connect answer.
  int32_t RemoteVersion = 0;
  TmavArcReadListNetReq ListNetReq;
  int32_t LADest;
  int32_t InstN;
  int32_t ServerClass;
  TmavArcReadSystem* System;
  //! A data request is on the wire.
  bool Waiting = false;
  //! A connect command is out.
  bool Connecting = false;
  bool KeepConnected = true;
  bool PeriodChanged = false;
  std::unique_ptr<mav::TMAVSessClient> Client;

protected:
  bool IsReadItem() const override { return true; }
  std::string GetLogName() const override;
  void StopByError(const std::string& text) override { Stop(text, false); }
  //! Empties the queue; a request whose handler runs now is freed after it.
  void ClearQueue();

private:
  void SendHead();
  void CheckRoom();
  void ForgetRoomWaits();

  TmavArcReadNetReq* answering_ = nullptr;
  bool answeringDropped_ = false;
  uint32_t requestCount_ = 0;
  // The numbers of requests on their way of archives that went.
  std::vector<uint32_t> gone_;
};

//! A server that gathers the small requests due at one moment into one of at most 2048 bytes.
class TmavArcReadServerStickData : public TmavArcReadServer {
public:
  using TmavArcReadServer::TmavArcReadServer;
  //! The answer to a gathered request.
  virtual void HandleStickAnswer(TmavArcReadNetData& answer) = 0;
  //! Outside gathering: starts it, fires the due read alarms of the archives (whose requests come
  //! back here) and sends what was gathered. Inside: appends, sending first when 2048 would pass.
  //! number: the archive request the packet is (0: none).
  void StickData(std::vector<uint8_t> packet, uint32_t number = 0);

  //! The limit of a gathered request.
  static constexpr size_t MaxStickSize = 2048;

private:
  void SendStick();
};

//! One archive of a node with its read configuration and schedule.
class TmavArcReadArc : public TmavArcReadRule, public TmavArcReadHistoryStateBase {
public:
  TmavArcReadArc(TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead,
                 TmavArcReadServer* Server, int32_t IdConfig, bool Active);
  //! Tells the state window to forget it; stops it.
  ~TmavArcReadArc() override;

  bool IsActive() override { return Active; }
  void SetActive(bool value) override;
  bool IsSelectiveRead() override { return Selective; }
  void SetSelectiveRead(bool value) override;
  void Deactivate(const std::string& reason) override;
  void Activate(const std::string& reason) override;
  void Start(const std::string& reason) override;
  void Stop(const std::string& reason, bool local) override;
  void ResetWait() override { ResetWaitByUser(); }
  void SystemTimeChanged() override;
  void AddError(const std::string& text, bool stop, bool alarm) override { AddHistoryState(text, stop, alarm); }

  //! The family writes the active flag into the storage's read configuration.
  virtual void SaveActive() = 0;
  virtual TmavArcEnumTypeArc GetTypeArc() = 0;
  //! The storage's archive that receives the records.
  virtual TmavArcBase* GetArchive() = 0;
  //! Where reading starts when nothing has been read.
  virtual mav::TDateTime GetFirstReadTime() = 0;
  virtual mav::TDateTime GetLastRecordTime() = 0;
  virtual void SaveLastRecordTime(mav::TDateTime t) = 0;
  //! Sets the reading flag; clearing it clears the selective flag too.
  virtual void SetReading(bool value);
  virtual void ResetWaitByUser();
  //! The archive's kind for the state window.
  virtual std::string GetKindText() = 0;
  //! The read alarm's callback: the family sends its request.
  virtual void ReadNow(mav::TDateTime fireTime) {}
  //! Forgets where this run got to: the next read starts from the storage's mark (the records
  //! taken after it were lost with the storage's connection).
  virtual void ForgetPosition() { FamilyFlag = false; }
  //! The records of the last answer did not reach the storage: says why (an error with alarm),
  //! forgets the position and asks again from the stored mark at the next read time.
  void ReadAgainFromMark(const std::string& why);
  //! The error entry, then the error mark; with stop, Stop.
  virtual void AddHistoryState(const std::string& text, bool stop, bool alarm);
  //! Numbers the archive's next request, which becomes its current one: an answer to an earlier
  //! one is no longer taken.
  uint32_t NewRequest();
  //! Its current request is queued or on the wire: a wait of its own, whose answer asks for more.
  bool HasRequestOnItsWay() const;
  //! Whether the answer being handled is to its current request; when it is, that request is over.
  //! When it is not, the answer is dropped with the message mavArcReadDroppedAnswer.
  bool TakeAnswer();
  //! The earliest place, in the request being answered, of a request of this archive (its current
  //! one or one that it superseded); -1 when there is none.
  int AnswerPlace() const;

  //! True with a calendar time t; false when the read comes after n seconds (t an estimate).
  bool GetReadTime(mav::TDateTime& t, uint32_t& n);
  const std::string& GetPeriodRead() const { return Config->getPeriodRead(); }
  void SetPeriodRead(const std::string& text);
  void StartSelectiveRead();
  //! Whether the next record can be complete at the fire time.
  bool IsReadNeeded(mav::TDateTime fireTime);
  //! The read alarm after an exchange.
  void ScheduleNextRead();
  //! Not before the first read time.
  void AdjustReadStart(mav::TDateTime& t);
  //! Warns of a record time ahead of the clock (now: a reading of it, 0 to read it here).
  void CheckRecordTime(mav::TDateTime t, mav::TDateTime now = 0);
  //! For the state window: 0 to 3 or the family's code.
  uint8_t GetStateCode();
  int32_t GetRemoteVersion() const { return Server->RemoteVersion; }
  //! The storage's start of the missing-days window for such an archive, or 1.1.1980; in the
  //! node's terms.
  mav::TDateTime GetFirstReadTimeOf(TmavArcEnumTypeArc typeArc, TmavArcEnumTypePeriod typePeriod, int32_t period);
  //! A read alarm now.
  void ReadAtOnce();
  //! The storage's write cache cannot take an answer of so many records now: the answer is left
  //! untaken (nothing of it written, the position where it was) and asked again once there is room.
  void WaitForRoom(int64_t records);

  std::unique_ptr<TmavArcReadConfigBase> Config;
  bool Active = false;
  uint8_t StateCode = 1;
  bool Selective = false;
  bool ErrorMark = false;
  TmavArcEnumTypePeriod TypePeriod;
  int32_t Period;
  TmavArcReadServer* Server;
  mav::TmavTimerAlarmHandle AlarmId;
  //! The read configuration's item in the storage.
  int32_t IdConfig;
  bool Reading = false;
  //! The family's flags; the second is set once an answer of the archive was processed.
  bool FamilyFlag = false;
  bool Answered = false;
  //! The records of an answer left untaken for want of room (0: not waiting).
  int64_t RoomWanted = 0;
  //! Asked again once there was room: its next answer goes in.
  bool RoomGranted = false;
  //! The number of its current request; 0 once that was answered, or before any.
  uint32_t RequestNumber = 0;
  //! The numbers of its earlier requests still on their way, which its current one superseded.
  std::vector<uint32_t> Superseded;
  //! Expires when the archive goes (for callbacks that may outlive it).
  std::weak_ptr<const int> getAlive() const { return Alive; }

protected:
  bool IsReadItem() const override { return true; }
  std::string GetLogName() const override;
  void StopByError(const std::string& text) override { Stop(text, false); }

private:
  void AddReadAlarm(bool calendar, mav::TDateTime t, uint32_t n);
  std::shared_ptr<const int> Alive = std::make_shared<const int>(0);
};

}  // namespace mavArc
