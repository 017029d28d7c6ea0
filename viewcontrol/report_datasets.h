#pragma once
// The report datasets over the six archive readers of a view: periodic rows (analog and counter
// walked together by time), events, non-periodic analog and counter values and the operative
// logbook. One layer serves the report object and the export form; a policy sets where the readers
// come from and the few fields in which the two differ.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "report/user_dataset.h"
#include "report/value.h"
#include "platform/datetime.h"

namespace mav::report {
class Report;
}

namespace mavArc {

class TmavArcIBStorage;
class TmavArcViewGroupRead;
class TmavArcViewRead;
class TmavArcPeriodicAnalogViewRead;
class TmavArcPeriodicCounterViewRead;
class TmavArcEventViewRead;
class TmavArcNoPeriodicAnalogViewRead;
class TmavArcNoPeriodicCounterViewRead;
class TmavArcLogBookOGViewRead;

//! Where the datasets find the readers, asked at every step (a reader may go away between reports).
class TmavReportReaderSource {
public:
  virtual ~TmavReportReaderSource() = default;
  virtual TmavArcPeriodicAnalogViewRead* PeriodicAnalog() const = 0;
  virtual TmavArcPeriodicCounterViewRead* PeriodicCounter() const = 0;
  virtual TmavArcEventViewRead* Event() const = 0;
  virtual TmavArcNoPeriodicAnalogViewRead* NoPeriodicAnalog() const = 0;
  virtual TmavArcNoPeriodicCounterViewRead* NoPeriodicCounter() const = 0;
  virtual TmavArcLogBookOGViewRead* LogBookOG() const = 0;
  //! The storage whose books name the rows of a reader; the reader's own by default.
  virtual TmavArcIBStorage* StorageOf(TmavArcViewRead* Reader) const;
  //! The selection whose parameters give the periodic fields; the reader's own by default.
  virtual TmavArcViewGroupRead* ViewGroupOf(TmavArcViewRead* Reader) const;
};

//! How the two users of the datasets differ.
struct TmavReportPolicy {
  //! The alarm-bit field of the events and the non-periodic values.
  QString AlarmFieldName = QStringLiteral("Бит внимания");
  //! Periodic fields "заполн_A:"/"заполн_C:" exist and answer.
  bool FillingFields = true;
  //! Periodic fields for every parameter of each periodic reader's selection (else for the
  //! parameters of the view's selection that have a column of the kind).
  bool FieldsPerReader = true;
  //! State text of events from the external dictionaries (else from the decoding book).
  bool StateFromDictionaries = false;
  //! "Значение" also for rows of bad quality (else empty).
  bool ValueWhateverQuality = false;

  //! The report object's policy and the export form's.
  static TmavReportPolicy ReportObject();
  static TmavReportPolicy ExportForm();
};

//! The greatest date: the next time of an exhausted or missing buffer.
inline constexpr mav::TDateTime mavReportMaxDate = 2958465.99999;

//! The periodic analog and counter rows as one sequence by time: each step takes the earlier of
//! the two next rows, or both on equal times.
class TmavReportPeriodicWalk {
public:
  //! Row counts and times of the two buffers (count 0 for a missing buffer).
  void First(int AnalogCount, int CounterCount, const std::function<mav::TDateTime(int)>& AnalogTime,
             const std::function<mav::TDateTime(int)>& CounterTime);
  void Next(int AnalogCount, int CounterCount, const std::function<mav::TDateTime(int)>& AnalogTime,
            const std::function<mav::TDateTime(int)>& CounterTime);
  bool Eof(int AnalogCount, int CounterCount) const;
  void Reset();

  int AnalogIndex = -1;
  int CounterIndex = -1;
  bool AnalogCurrent = false;
  bool CounterCurrent = false;
};

//! The five datasets of a report, with the fields of each.
class TmavReportDatasets {
public:
  TmavReportDatasets(const TmavReportReaderSource& Source, TmavReportPolicy Policy);
  ~TmavReportDatasets();
  TmavReportDatasets(const TmavReportDatasets&) = delete;
  TmavReportDatasets& operator=(const TmavReportDatasets&) = delete;

  //! Adds the five datasets to a report (they live as long as this object).
  void AddTo(mav::report::Report& Report);
  //! Rebuilds the periodic fields from the readers' selections, last parameter first.
  void RebuildPeriodicFields();

  mav::report::UserDataset& Periodic();
  mav::report::UserDataset& Events();
  mav::report::UserDataset& NoPeriodicAnalogs();
  mav::report::UserDataset& NoPeriodicCounters();
  mav::report::UserDataset& LogBookOG();

  const TmavReportPolicy& Policy() const { return Policy_; }
  const TmavReportReaderSource& Source() const { return Source_; }

  class PeriodicDataset;
  class RowsDataset;

private:
  const TmavReportReaderSource& Source_;
  TmavReportPolicy Policy_;
  std::unique_ptr<PeriodicDataset> Periodic_;
  std::unique_ptr<RowsDataset> Events_, NoPeriodicAnalogs_, NoPeriodicCounters_, LogBookOG_;
};

//! The report object's variables from its readers ("PeriodicAnalog.NameGroup" and the like);
//! false when the name is not one of them or its reader is not set.
bool mavReportReaderVariable(const TmavReportReaderSource& Source, const QString& Name, mav::report::Value& Value);

}  // namespace mavArc
