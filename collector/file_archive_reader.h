#pragma once
// Controller archives left as files: a root directory holds one "LA_nnnnn" directory per
// controller, and in its "Archives" directory the archive files, a configuration per instance and
// kind, three tables of parameter names and a settings list. The reader scans the tree, marks the
// files whose archives the controller read family reads on line, and writes the records of all or
// of the marked files into the storage under the codes the on-line family makes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/opc_quality.h"
#include "platform/datetime.h"
#include "storage/arc_common.h"

namespace mavArc {

class TmavArcIBStorage;
class TmavArcPar;
class TmavArcReadSystemStd;
class TmavArcReadFilesSystem;
class TmavArcReadFilesServer;

// ---------------------------------------------------------------------------------------------
// Names and bytes

//! The directory of the archive files inside a controller directory.
inline constexpr char mavArcFilesArchivesDir[] = "Archives";
//! The name tables of events, analog and counter parameters, and the settings list.
inline constexpr char mavArcFilesEventNames[] = "000002010000.arx";
inline constexpr char mavArcFilesAnalogNames[] = "000002010001.arx";
inline constexpr char mavArcFilesCounterNames[] = "000002010002.arx";
inline constexpr char mavArcFilesSettings[] = "sp.lst";

//! Whether two ASCII names are equal without regard to letter case.
bool mavArcFilesSameName(std::string_view a, std::string_view b);
//! The controller number of a directory name "LA_nnnnn" (8 characters, "LA_" in any case, five
//! decimal digits); false for another name.
bool mavArcFilesControllerDir(std::string_view name, int32_t& la);

//! What an archive file's name tells.
struct TmavArcFilesName {
  //! Characters 5 to 8.
  uint16_t ClassWord = 0;
  //! Characters 9 to 12 less 0x1000.
  int32_t NArc = 0;
  //! From the low 4 bits of the class word; taNone for no archive.
  TmavArcEnumTypeArc Kind = taNone;
  //! Bits 11 to 14 of the class word.
  int32_t InstN = 0;
  //! Archive number 257: the configuration of the instance and kind.
  bool Config = false;
};
//! Reads an archive file name: 16 characters ending in ".arx" (any case), the first 12 upper-case
//! hexadecimal digits; false for any other name.
bool mavArcFilesArcName(std::string_view name, TmavArcFilesName& out);

//! One name of a name table.
struct TmavArcReadDirectoryPar {
  int32_t Number = 0;
  std::string Name;
};

//! A name table, sorted by number once loaded.
class TmavArcReadListDirectoryPar {
public:
  //! Reads a table's bytes (names from Windows-1251); an unknown version or an inconsistent
  //! length leaves the table empty.
  void Load(const uint8_t* data, size_t size);
  void Clear() { Items_.clear(); }
  int getCount() const { return static_cast<int>(Items_.size()); }
  const TmavArcReadDirectoryPar& Get(int index) const { return Items_[static_cast<size_t>(index)]; }
  //! The name of a number (a bisection), or null.
  const std::string* Find(int32_t number) const;

private:
  std::vector<TmavArcReadDirectoryPar> Items_;
};

//! One value of a configuration: parameter number and value kind (1 plain, 2 maximum, 4 minimum,
//! 8 current).
struct TmavArcReadFilesConfigNPar {
  int32_t NPar = 0;
  uint8_t Kind = 0;
};

//! Reads a configuration file of an analog or counter archive; false when its size does not fit.
bool mavArcFilesParseConfig(TmavArcEnumTypeArc kind, const uint8_t* data, size_t size,
                            std::vector<TmavArcReadFilesConfigNPar>& out);

//! Whether the settings list says the files keep local times as they are (true without a line).
bool mavArcFilesTimeAsIs(std::string_view text);

//! Record size of an archive file of the kind with n values per record (0 for another kind).
int64_t mavArcFilesRecordSize(TmavArcEnumTypeArc kind, int32_t n);
//! Header records of a kind: 2 for analog files, 1 for counter and event files.
int32_t mavArcFilesHeaderRecords(TmavArcEnumTypeArc kind);

//! What a header holds.
struct TmavArcFilesHeader {
  uint16_t Period = 0;
  TmavArcEnumTypePeriod TypePeriod = tpNone;
  uint8_t Version = 0;
  uint32_t TimeCreate = 0;
};
//! Reads the header of a file of the kind from its first header records (recordSize bytes each).
TmavArcFilesHeader mavArcFilesParseHeader(TmavArcEnumTypeArc kind, const uint8_t* header, int64_t recordSize);

//! One value of a record, with its code and name.
struct TmavArcFilesValue {
  std::string Code;
  std::string Name;
  double Value = 0;
  uint32_t Counter = 0;
  uint16_t State = 0;
  TmavOPCQuality Quality{TmavOPCQuality::QualityGood};
  uint16_t Filling = 100;
};

//! One data record.
struct TmavArcFilesRecord {
  //! Controller time and, for events, milliseconds.
  uint32_t Time = 0;
  uint16_t MSec = 0;
  //! The valid mark is not 0.
  bool Valid = false;
  std::vector<TmavArcFilesValue> Values;
};

//! What decoding a record needs.
struct TmavArcFilesLayout {
  TmavArcEnumTypeArc Kind = taNone;
  int32_t La = 0;
  //! Values of a periodic record, in order.
  const std::vector<TmavArcReadFilesConfigNPar>* Config = nullptr;
  //! The period in seconds (the analog filling's divisor).
  int64_t PeriodSeconds = 0;
  //! Name table of the kind, or null.
  const TmavArcReadListDirectoryPar* Names = nullptr;
};
//! Decodes one record of mavArcFilesRecordSize bytes. Values with an unknown value kind, analog
//! values with no samples and every value of a record whose mark is 0 are left out.
void mavArcFilesDecodeRecord(const TmavArcFilesLayout& layout, const uint8_t* record, TmavArcFilesRecord& out);

// ---------------------------------------------------------------------------------------------
// Files, servers and the system

//! One open file: read-only, held with a shared lock so that writers taking theirs are kept out.
class TmavArcReadFilesStream {
public:
  //! Opens; raises the file-open error.
  explicit TmavArcReadFilesStream(const std::string& path);
  ~TmavArcReadFilesStream();
  TmavArcReadFilesStream(const TmavArcReadFilesStream&) = delete;
  TmavArcReadFilesStream& operator=(const TmavArcReadFilesStream&) = delete;

  //! The file's size now.
  int64_t Size() const;
  //! Reads n bytes at the offset; raises "Ошибка чтения из файла %s" on a short read.
  void ReadAt(int64_t offset, void* data, size_t n) const;
  //! Every byte of the file.
  std::vector<uint8_t> ReadAll() const;
  const std::string& Path() const { return Path_; }

private:
  std::string Path_;
  int Handle_ = -1;
};

//! A read mark: 0 none, 1 all, 2 some.
class TmavArcReadFilesRule {
public:
  virtual ~TmavArcReadFilesRule() = default;
  virtual uint8_t GetRead() = 0;
  virtual void SetRead(bool value) = 0;
};

//! The configuration of one instance and kind.
class TmavArcReadFilesConfigPar {
public:
  TmavArcReadFilesConfigPar(TmavArcReadFilesServer* server, TmavArcEnumTypeArc kind, int32_t instN)
      : Server(server), Kind(kind), InstN(instN) {}
  TmavArcReadFilesServer* Server;
  TmavArcEnumTypeArc Kind;
  int32_t InstN;
  std::vector<TmavArcReadFilesConfigNPar> Pars;
};

//! One archive file.
class TmavArcReadFilesArc : public TmavArcReadFilesRule {
public:
  TmavArcReadFilesArc(TmavArcReadFilesServer* server, int32_t instN, int32_t nArc, std::string path);

  uint8_t GetRead() override { return Read ? 1 : 0; }
  void SetRead(bool value) override { Read = value; }
  //! Reads version and creation time (and the period of periodic files).
  virtual void ReadHeader() = 0;
  virtual TmavArcEnumTypeArc GetTypeArc() = 0;
  virtual std::string GetName() = 0;
  //! Writes the file's records into the storage.
  virtual void ReadData() = 0;
  //! The file name without its directory.
  std::string FileName() const;

  TmavArcReadFilesServer* Server;
  int32_t InstN;
  int32_t NArc;
  std::string Path;
  uint8_t Version = 0;
  mav::TDateTime TimeCreate = 0;
  bool Read = false;
  //! Progress steps of the current read.
  uint32_t Progress = 0;
  //! Progress steps the file's read takes (0 until it begins).
  uint32_t ProgressSteps = 0;
  //! The storage archive could not be made during this read; later values are dropped quietly.
  bool ArchiveFailed = false;

protected:
  TmavArcReadFilesStream& Stream();
  //! Reads the data records of size r behind the header records and hands each valid one over;
  //! stops when the reading flag is cleared.
  void ReadRecords(int64_t r, int32_t headers, const TmavArcFilesLayout& layout, TmavArcEnumTypePeriod typePeriod,
                   const std::function<void(const TmavArcFilesValue&, mav::TDateTime)>& save);
  //! The size fits whole records, else "Несовместимый формат файла %s".
  void CheckSize(int64_t r);
};

class TmavArcReadFilesPeriodicArc : public TmavArcReadFilesArc {
public:
  using TmavArcReadFilesArc::TmavArcReadFilesArc;
  void ReadHeader() override;
  std::string GetName() override;
  void ReadData() override;
  //! The server's configuration of this instance and kind, or null.
  TmavArcReadFilesConfigPar* Config();

  uint16_t Period = 0;
  TmavArcEnumTypePeriod TypePeriod = tpNone;
};

class TmavArcReadFilesPeriodicAnalogArc : public TmavArcReadFilesPeriodicArc {
public:
  using TmavArcReadFilesPeriodicArc::TmavArcReadFilesPeriodicArc;
  TmavArcEnumTypeArc GetTypeArc() override { return taPeriodicAnalog; }
};

class TmavArcReadFilesPeriodicCounterArc : public TmavArcReadFilesPeriodicArc {
public:
  using TmavArcReadFilesPeriodicArc::TmavArcReadFilesPeriodicArc;
  TmavArcEnumTypeArc GetTypeArc() override { return taPeriodicCounter; }
};

class TmavArcReadFilesEventArc : public TmavArcReadFilesArc {
public:
  using TmavArcReadFilesArc::TmavArcReadFilesArc;
  void ReadHeader() override;
  TmavArcEnumTypeArc GetTypeArc() override { return taEvent; }
  std::string GetName() override;
  void ReadData() override;
};

//! One controller directory: its archive files in order of creation.
class TmavArcReadFilesServer : public TmavArcReadFilesRule {
public:
  TmavArcReadFilesServer(TmavArcReadFilesSystem* system, int32_t la);
  ~TmavArcReadFilesServer() override;

  //! 0 when no archive file is marked, 1 when all are, 2 when some are.
  uint8_t GetRead() override;
  //! Sets the mark of every archive file.
  void SetRead(bool value) override;

  //! Opens the listed files of the directory and reads configurations, headers, name tables and
  //! the settings list. names are the kept archive file names, others the directory's other files.
  void Build(const std::string& dir, const std::vector<std::string>& names, const std::vector<std::string>& others);

  int getCount() const { return static_cast<int>(Arcs_.size()); }
  TmavArcReadFilesArc* Get(int index) const { return Arcs_[static_cast<size_t>(index)].get(); }
  //! The configuration of an instance and kind, or null.
  TmavArcReadFilesConfigPar* FindConfig(int32_t instN, TmavArcEnumTypeArc kind);
  //! The open file of a path, or null.
  TmavArcReadFilesStream* FindStream(const std::string& path);
  //! The name table of a kind.
  const TmavArcReadListDirectoryPar& Names(TmavArcEnumTypeArc kind) const;
  //! A record's time: the controller time and milliseconds, shifted back by the summer hour
  //! (where the clock keeps one) unless the settings list says the times are as they are.
  mav::TDateTime RecordTime(uint32_t time, uint16_t msec, TmavArcEnumTypePeriod typePeriod) const;

  int32_t La;
  TmavArcReadFilesSystem* System;
  //! Times of the files are local times as they are ("sp.lst").
  bool TimeAsIs = true;
  std::vector<std::unique_ptr<TmavArcReadFilesConfigPar>> Configs;
  TmavArcReadListDirectoryPar AnalogNames, CounterNames, EventNames;

private:
  std::vector<std::unique_ptr<TmavArcReadFilesArc>> Arcs_;
  std::map<std::string, std::unique_ptr<TmavArcReadFilesStream>> Streams_;
};

//! An error (0) or warning (1) of a read.
struct TmavArcReadFilesMessage {
  uint8_t Kind = 0;
  int32_t La = 0;
  int32_t NArc = 0;
  std::string ArcName;
  int32_t InstN = 0;
  std::string Text;
  mav::TDateTime Time = 0;
};

//! Writes the values of the files: finds or makes archives and parameters (once-per-code reports
//! of parameters that cannot be made, for the life of the process).
class TmavArcReadFilesSaver {
public:
  explicit TmavArcReadFilesSaver(TmavArcReadFilesSystem& system) : System_(system) {}
  //! The parameter of the code in the task; made with the name when missing and create is set.
  TmavArcPar* GetPar(TmavArcReadFilesArc* arc, const std::string& code, const std::string& name, int32_t task,
                     bool create);
  void SaveAnalog(TmavArcReadFilesPeriodicArc* arc, const std::string& code, const std::string& name, int32_t task,
                  mav::TDateTime t, double value, uint16_t filling, bool create);
  void SaveCounter(TmavArcReadFilesPeriodicArc* arc, const std::string& code, const std::string& name, int32_t task,
                   mav::TDateTime t, uint32_t value, uint16_t filling, bool create);
  void SaveEvent(TmavArcReadFilesEventArc* arc, const std::string& code, const std::string& name, int32_t task,
                 mav::TDateTime t, uint16_t state, TmavOPCQuality quality, bool create);

private:
  void CheckResult(TmavArcReadFilesArc* arc, int32_t result, mav::TDateTime t);
  TmavArcReadFilesSystem& System_;
};

//! The scanned tree, its marks and the reading of it.
class TmavArcReadFilesSystem {
public:
  //! family gives the marks (may be null); the storage is the read context's unless given.
  explicit TmavArcReadFilesSystem(TmavArcReadSystemStd* family, TmavArcIBStorage* storage = nullptr);
  ~TmavArcReadFilesSystem();
  TmavArcReadFilesSystem(const TmavArcReadFilesSystem&) = delete;
  TmavArcReadFilesSystem& operator=(const TmavArcReadFilesSystem&) = delete;

  //! Forgets servers and messages and scans the root. A file whose size does not fit its record
  //! size (or that cannot be read) ends the scan with its exception; what was built stays.
  void LoadPath(const std::string& root);
  //! Reads every file (or only the marked ones); true when it ran to its end, false when the
  //! reading flag was cleared meanwhile.
  bool ReadFiles(bool onlyMarked);
  //! Some server has a marked file.
  bool IsAnyMarked();
  //! Marks the files whose archives the controller family reads.
  void MarkPass();

  int getCount() const { return static_cast<int>(Servers_.size()); }
  TmavArcReadFilesServer* Get(int index) const { return Servers_[static_cast<size_t>(index)].get(); }
  int MessageCount() const { return static_cast<int>(Messages_.size()); }
  const TmavArcReadFilesMessage& Message(int index) const { return *Messages_[static_cast<size_t>(index)]; }
  //! Empties the message list (no notice).
  void ClearMessages() { Messages_.clear(); }
  //! Adds a message about a file and tells OnChangeMessages.
  void AddMessage(TmavArcReadFilesArc* arc, const std::string& text, uint8_t kind = 0);

  //! The storage written into.
  TmavArcIBStorage* Storage() const;
  TmavArcReadFilesSaver& Saver() { return Saver_; }
  //! Fires OnChangeState when it is set.
  void ChangeState(bool listChanged, bool deferred);

  //! (list changed, deferred): after each directory of a scan (true, false); when a server's read
  //! begins, at each progress step and at the end of each file (false, false).
  std::function<void(bool, bool)> OnChangeState;
  //! (true, true) when a scan clears the messages and after each message.
  std::function<void(bool, bool)> OnChangeMessages;
  TmavArcReadSystemStd* Family;
  //! True while a read runs; clearing it stops the read.
  bool Reading = false;
  //! The canonical root of the last scan.
  std::string Root;

private:
  TmavArcIBStorage* Storage_;
  TmavArcReadFilesSaver Saver_{*this};
  std::vector<std::unique_ptr<TmavArcReadFilesServer>> Servers_;
  std::vector<std::unique_ptr<TmavArcReadFilesMessage>> Messages_;
};

}  // namespace mavArc
