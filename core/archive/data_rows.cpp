/*
 * Turns stored non-periodic values and logbook records into table cells. A view asks a row by
 * column and role; the row answers from its own fields and passes what it lacks to the data
 * source, value rows through the base class get. Event rows first pick one of two column layouts
 * by the user bit of their quality. The logbook record maps its columns itself and does not fall
 * back to the base cells.
 */
#include "archive/data_rows.h"

#include <cmath>
#include <limits>

namespace mavArc {
namespace {

constexpr int AlignCenter = 4;
constexpr int CheckedState = 2;
constexpr int UncheckedState = 0;

// Without an alarm the cell is an empty text, not a null value.
DVariant AlarmMark(TmavOPCQuality quality) { return DVariant::Text(quality.IsBitAlarmed() ? "*" : ""); }

}  // namespace

TmavArcNoPeriodicDataRow::TmavArcNoPeriodicDataRow(int32_t id, TDateTime dateTime, int32_t idPar, TDateTime dateTimeW,
                                                   uint32_t clientId)
    : Id(id), DateTime(dateTime), IdPar(idPar), DateTimeW(dateTimeW), ClientId(clientId) {}

// Columns 0 and 1 ignore the role, so a request for any role there gets a time.
DVariant TmavArcNoPeriodicDataRow::get(int column, int role) const {
  switch (column) {
    case 0:
      return DVariant::DateTime(DateTime);
    case 1:
      return DVariant::DateTime(DateTimeW);
    default:
      return dataSourceValue(column, role);
  }
}

// Asks the source directly because get would answer columns 0 and 1 with a time even for the
// background role.
DVariant TmavArcNoPeriodicDataRow::backgroundColor(int column) const {
  return dataSourceValue(column, mav::RoleBackground);
}

// The base constructor takes the time before the parameter, the reverse of the order here.
TmavArcEventDataRow::TmavArcEventDataRow(int32_t id, int32_t idPar, TDateTime dateTime, uint16_t prevValue,
                                         uint16_t value, uint16_t sourceValue, TmavOPCQuality quality,
                                         TDateTime dateTimeW, uint32_t clientId)
    : TmavArcNoPeriodicDataRow(id, dateTime, idPar, dateTimeW, clientId),
      Value(value),
      PrevValue(prevValue),
      SourceValue(sourceValue),
      Quality(quality) {}

// The bit separates a real previous state of 0 from an unknown one: ClientId 0x8003 with PrevValue
// 0 shows 0, while ClientId 3 shows "-". Quality plays no part here.
DVariant TmavArcEventDataRow::PrevValueCell() const {
  if (ClientId & ClientIdPrevValueKnown) return DVariant::Int(PrevValue);
  return DVariant::Text("-");
}

DVariant TmavArcEventDataRow::ValueCell() const {
  if (Quality.IsBad()) return {};
  return DVariant::Int(Value);
}

DVariant TmavArcEventDataRow::AlarmCell() const { return AlarmMark(Quality); }

// The external-dictionary layout has three more columns ahead of these cells, so 4, 5 and 7 here
// become 7, 8 and 10 there.
DVariant TmavArcEventDataRow::get(int column, int role) const {
  if (Quality.IsBitUser()) return getASUTP(column, role);
  switch (column) {
    case 4:
      return PrevValueCell();
    case 5:
      return ValueCell();
    case 7:
      return AlarmCell();
    default:
      return TmavArcNoPeriodicDataRow::get(column, role);
  }
}

// The fallback names the base class on purpose: calling this row's own get would come straight
// back here, as the user bit is still set.
DVariant TmavArcEventDataRow::getASUTP(int column, int role) const {
  switch (column) {
    case 7:
      return PrevValueCell();
    case 8:
      return ValueCell();
    case 10:
      return AlarmCell();
    default:
      return TmavArcNoPeriodicDataRow::get(column, role);
  }
}

DVariant TmavArcEventDataRow::textAligment(int column) const {
  if (Quality.IsBitUser() && (column == 3 || column == 4)) return DVariant::Int(AlignCenter);
  return {};
}

TmavArcNoPeriodicAnalogDataRow::TmavArcNoPeriodicAnalogDataRow(int32_t id, int32_t idPar, TDateTime dateTime,
                                                               double prevValue, double value, TmavOPCQuality quality,
                                                               TDateTime dateTimeW, uint32_t clientId)
    : TmavArcNoPeriodicDataRow(id, dateTime, idPar, dateTimeW, clientId),
      PrevValue(prevValue),
      Value(value),
      Quality(quality) {}

// PrevValue has no column in this layout. A bad value is hidden here, yet errorValue still gives
// its number.
DVariant TmavArcNoPeriodicAnalogDataRow::get(int column, int role) const {
  switch (column) {
    case 4:
      return Quality.IsBad() ? DVariant() : DVariant::Double(Value);
    case 5:
      return AlarmMark(Quality);
    default:
      return TmavArcNoPeriodicDataRow::get(column, role);
  }
}

int TmavArcNoPeriodicAnalogDataRow::errorValue() const {
  constexpr int Max = std::numeric_limits<int>::max();
  constexpr int Min = std::numeric_limits<int>::min();
  // NaN compares false with both bounds, so without this test it would reach the cast, whose
  // result is then undefined.
  if (std::isnan(Value)) return 0;
  // The bounds are tested before the cast because converting an out-of-range double to int is
  // undefined: 3e9 gives 2147483647, and -2.7 passes both tests and gives -2. Infinities end at
  // the bounds too.
  if (Value >= static_cast<double>(Max)) return Max;
  if (Value <= static_cast<double>(Min)) return Min;
  return static_cast<int>(Value);
}

TmavArcNoPeriodicCounterDataRow::TmavArcNoPeriodicCounterDataRow(int32_t id, int32_t idPar, TDateTime dateTime,
                                                                 uint32_t prevValue, uint32_t value,
                                                                 TmavOPCQuality quality, TDateTime dateTimeW,
                                                                 uint32_t clientId)
    : TmavArcNoPeriodicDataRow(id, dateTime, idPar, dateTimeW, clientId),
      PrevValue(prevValue),
      Value(value),
      Quality(quality) {}

DVariant TmavArcNoPeriodicCounterDataRow::get(int column, int role) const {
  switch (column) {
    case 4:
      return Quality.IsBad() ? DVariant() : DVariant::Int(Value);
    case 5:
      return AlarmMark(Quality);
    default:
      return TmavArcNoPeriodicDataRow::get(column, role);
  }
}

// The comparison is made unsigned, before the cast, so a large counter does not turn negative:
// 3000000000 gives 2147483647.
int TmavArcNoPeriodicCounterDataRow::errorValue() const {
  constexpr uint32_t Max = std::numeric_limits<int>::max();
  return static_cast<int>(Value > Max ? Max : Value);
}

// A logbook record has no parameter, write time or client word, so the base gets zeros for them.
TmavArcLogOG::TmavArcLogOG(int32_t id, TDateTime dateTime, int32_t kind, std::string action, std::string object,
                           std::string disp, std::string comment, int16_t category, std::string opcName, bool kvit,
                           TDateTime kvitDateTime, std::string kvitDisp, int32_t objectId, int32_t groupId,
                           int32_t value)
    : TmavArcNoPeriodicDataRow(id, dateTime, 0, 0, 0),
      Kind(kind),
      Action(std::move(action)),
      Object(std::move(object)),
      Disp(std::move(disp)),
      Comment(std::move(comment)),
      Category(category),
      OPCName(std::move(opcName)),
      Kvit(kvit),
      KvitDateTime(kvitDateTime),
      KvitDisp(std::move(kvitDisp)),
      ObjectId(objectId),
      GroupId(groupId),
      Value(value) {}

// Fields are copied one by one, so a new field has to be added here to be carried over. The
// inherited IdPar, DateTimeW and ClientId also keep their values in the target.
void TmavArcLogOG::Assign(const TmavArcLogOG* record) {
  if (!record || record == this) return;
  Id = record->Id;
  DateTime = record->DateTime;
  Kind = record->Kind;
  Action = record->Action;
  Object = record->Object;
  Disp = record->Disp;
  Comment = record->Comment;
  Category = record->Category;
  OPCName = record->OPCName;
  Kvit = record->Kvit;
  KvitDateTime = record->KvitDateTime;
  KvitDisp = record->KvitDisp;
}

DVariant TmavArcLogOG::get(int column, int role) const {
  // Column 7 has no case in the switch below, so for every other role it is null and the state
  // shows only as a check mark.
  if (role == mav::RoleCheckState && column == 7) return DVariant::Int(Kvit ? CheckedState : UncheckedState);
  switch (column) {
    case 0:
      return DVariant::DateTime(DateTime);
    case 1:
      return DVariant::Int(Kind);
    case 2:
      return DVariant::Int(Id);
    case 3:
      return DVariant::Text(Object);
    case 4:
      return DVariant::Text(Action);
    case 5:
      return DVariant::Text(Disp);
    case 6:
      return DVariant::Text(Comment);
    case 8:
      // An unacknowledged record gives null, so its zero time does not appear as a date.
      return Kvit ? DVariant::DateTime(KvitDateTime) : DVariant();
    case 9:
      return DVariant::Text(KvitDisp);
    case 10:
      return DVariant::Int(Category);
    case 11:
      return DVariant::Text(OPCName);
    case 12:
      // The record holds only the category's number; its name comes from the data source.
      return dataSourceValue(column, role);
    default:
      return {};
  }
}

DVariant TmavArcLogOG::checkState(int column) const {
  // The widget asks check states through checkState, not get.
  if (column == 7) return get(column, mav::RoleCheckState);
  return {};
}

}  // namespace mavArc
