#pragma once
// The rows of non-periodic values (events, analog and counter values) and of the operative
// logbook. Each row is a table record: it answers its own cells and leaves the others (names,
// codes, dispatchers, decodings, error texts) to the data source that shows it.
#include <array>
#include <cstdint>
#include <string>

#include "archive/opc_quality.h"
#include "archive/table_data_source.h"
#include "platform/datetime.h"

namespace mavArc {

using mav::DVariant;
using mav::TDateTime;

// Record kinds of the rows.
inline constexpr int RttiEventDataRow = 19;
inline constexpr int RttiNoPeriodicAnalogDataRow = 20;
inline constexpr int RttiNoPeriodicCounterDataRow = 21;
inline constexpr int RttiLogOG = 22;

//! ClientId bit of event rows: the previous value is known.
inline constexpr uint32_t ClientIdPrevValueKnown = 0x8000;

// Column captions, one per column number of the rows' cells.
//! Events.
inline constexpr std::array<const char*, 11> mavArcCaptionsEvent = {
    "Дата/Время", "Дата/Время архива", "Название параметра", "Код параметра", "Предыдущее", "Значение",
    "Диспетчер", "Д", "Класс тревоги", "Расшифровка состояния", "Информация об ошибке"};
//! Events of the external-dictionary kind.
inline constexpr std::array<const char*, 14> mavArcCaptionsEventASUTP = {
    "Дата/Время", "Дата/Время архива", "Подстанция", "Присоединение", "Группа", "Название параметра",
    "Код параметра", "Предыдущее", "Значение", "Диспетчер", "Д", "Класс тревоги", "Расшифровка состояния",
    "Информация об ошибке"};
//! Non-periodic analog and counter values.
inline constexpr std::array<const char*, 7> mavArcCaptionsNoPeriodic = {
    "Дата/Время", "Дата/Время архива", "Название параметра", "Код параметра", "Значение", "Д",
    "Информация об ошибке"};
//! The operative logbook.
inline constexpr std::array<const char*, 13> mavArcCaptionsLogBookOG = {
    "Дата/Время", "Класс", "ID", "Объект", "Действие", "Диспетчер", "Комментарий", "Квитировано",
    "Время квитации", "Диспетчер квитации", "Категория", "Модель", "Имя категории"};

//! A non-periodic value: column 0 its time, column 1 the time written, the rest from the source.
class TmavArcNoPeriodicDataRow : public mav::VRecord {
public:
  //! Zero times and values.
  TmavArcNoPeriodicDataRow() = default;
  //! A row with its common fields.
  TmavArcNoPeriodicDataRow(int32_t id, TDateTime dateTime, int32_t idPar, TDateTime dateTimeW, uint32_t clientId);

  //! 0 DateTime, 1 DateTimeW (for every role); other columns from the data source.
  DVariant get(int column, int role) const override;
  //! The data source's value for role 8.
  DVariant backgroundColor(int column) const override;

  //! The previous value; -1 here.
  virtual int prevValue() const { return -1; }
  //! The value as an integer (an error code for a bad row); -1 here.
  virtual int errorValue() const { return -1; }
  //! The word the value came from; -1 here.
  virtual int sourceValue() const { return -1; }
  //! The quality; 0 here.
  virtual TmavOPCQuality getQuality() const { return TmavOPCQuality(0); }

  //! 0 for a row being written, else "IdEdit" of the row read (the logbook's "Id").
  int32_t Id = 0;
  //! Time of the value.
  TDateTime DateTime = 0;
  //! Parameter ("IdParBook").
  int32_t IdPar = 0;
  //! Time the value was written or received.
  TDateTime DateTimeW = 0;
  //! Word of the source; bit 15 for events: the previous value is known.
  uint32_t ClientId = 0;
};

//! An event: a 16-bit state with the state before it.
class TmavArcEventDataRow : public TmavArcNoPeriodicDataRow {
public:
  //! Zero times and values, good quality.
  TmavArcEventDataRow() = default;
  //! An event with its values.
  TmavArcEventDataRow(int32_t id, int32_t idPar, TDateTime dateTime, uint16_t prevValue, uint16_t value,
                      uint16_t sourceValue, TmavOPCQuality quality, TDateTime dateTimeW, uint32_t clientId);

  //! 19.
  int rtti() const override { return RttiEventDataRow; }
  //! With the user bit the external-dictionary layout (getASUTP); else 4 previous value or "-",
  //! 5 value (null when bad), 7 "*" when alarmed.
  DVariant get(int column, int role) const override;
  //! The external-dictionary layout: 7 previous value or "-", 8 value, 10 "*" when alarmed.
  DVariant getASUTP(int column, int role) const;
  //! Centred (4) in columns 3 and 4 of the external-dictionary layout; else null.
  DVariant textAligment(int column) const override;

  //! PrevValue.
  int prevValue() const override { return PrevValue; }
  //! Value.
  int errorValue() const override { return Value; }
  //! SourceValue.
  int sourceValue() const override { return SourceValue; }
  //! Quality.
  TmavOPCQuality getQuality() const override { return Quality; }

  //! The state.
  uint16_t Value = 0;
  //! The state before; shown only when ClientId says it is known.
  uint16_t PrevValue = 0;
  //! The whole word a per-bit row was split from; the value itself otherwise.
  uint16_t SourceValue = 0;
  //! Quality of the value.
  TmavOPCQuality Quality;

private:
  DVariant PrevValueCell() const;
  DVariant ValueCell() const;
  DVariant AlarmCell() const;
};

//! A non-periodic analog value.
class TmavArcNoPeriodicAnalogDataRow : public TmavArcNoPeriodicDataRow {
public:
  //! Zero times and values, good quality.
  TmavArcNoPeriodicAnalogDataRow() = default;
  //! A value with the one before it.
  TmavArcNoPeriodicAnalogDataRow(int32_t id, int32_t idPar, TDateTime dateTime, double prevValue, double value,
                                 TmavOPCQuality quality, TDateTime dateTimeW, uint32_t clientId);

  //! 20.
  int rtti() const override { return RttiNoPeriodicAnalogDataRow; }
  //! 4 the value (null when bad), 5 "*" when alarmed.
  DVariant get(int column, int role) const override;
  //! The value truncated toward zero, held to the int range; NaN gives 0.
  int errorValue() const override;
  //! Quality.
  TmavOPCQuality getQuality() const override { return Quality; }

  //! The value before.
  double PrevValue = 0;
  //! The value.
  double Value = 0;
  //! Quality of the value.
  TmavOPCQuality Quality;
};

//! A non-periodic counter value.
class TmavArcNoPeriodicCounterDataRow : public TmavArcNoPeriodicDataRow {
public:
  //! Zero times and values, good quality.
  TmavArcNoPeriodicCounterDataRow() = default;
  //! A value with the one before it.
  TmavArcNoPeriodicCounterDataRow(int32_t id, int32_t idPar, TDateTime dateTime, uint32_t prevValue, uint32_t value,
                                  TmavOPCQuality quality, TDateTime dateTimeW, uint32_t clientId);

  //! 21.
  int rtti() const override { return RttiNoPeriodicCounterDataRow; }
  //! 4 the value (null when bad), 5 "*" when alarmed.
  DVariant get(int column, int role) const override;
  //! The value, held to the int range.
  int errorValue() const override;
  //! Quality.
  TmavOPCQuality getQuality() const override { return Quality; }

  //! The value before.
  uint32_t PrevValue = 0;
  //! The value.
  uint32_t Value = 0;
  //! Quality of the value.
  TmavOPCQuality Quality;
};

//! A record of the operative logbook.
class TmavArcLogOG : public TmavArcNoPeriodicDataRow {
public:
  //! Zero times, empty texts.
  TmavArcLogOG() = default;
  //! A record with every field.
  TmavArcLogOG(int32_t id, TDateTime dateTime, int32_t kind, std::string action, std::string object, std::string disp,
               std::string comment, int16_t category, std::string opcName, bool kvit, TDateTime kvitDateTime,
               std::string kvitDisp, int32_t objectId, int32_t groupId, int32_t value);

  //! Copies every field but ObjectId, GroupId and Value; a null record changes nothing.
  void Assign(const TmavArcLogOG* record);

  //! 22.
  int rtti() const override { return RttiLogOG; }
  //! The record's fields by column; 12 from the data source; column 7 answers role 10 only.
  DVariant get(int column, int role) const override;
  //! Null.
  DVariant backgroundColor(int column) const override { return {}; }
  //! Column 7: 2 when acknowledged, else 0.
  DVariant checkState(int column) const override;

  //! Class of the record.
  int32_t Kind = 0;
  //! What happened.
  std::string Action;
  //! What it happened to.
  std::string Object;
  //! Dispatcher.
  std::string Disp;
  //! Remark.
  std::string Comment;
  //! Category value.
  int16_t Category = 0;
  //! Name of the source item.
  std::string OPCName;
  //! Acknowledged.
  bool Kvit = false;
  //! When acknowledged.
  TDateTime KvitDateTime = 0;
  //! Who acknowledged.
  std::string KvitDisp;
  //! Object identifier.
  int32_t ObjectId = 0;
  //! Group identifier.
  int32_t GroupId = 0;
  //! -1000 when the table has no such column or the cell is null.
  int32_t Value = 0;
};

}  // namespace mavArc
