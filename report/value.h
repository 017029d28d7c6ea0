#pragma once
// A value the report prints: what a dataset field or a variable gives.
#include <QString>

#include <cstdint>
#include <variant>

#include "platform/datetime.h"

namespace mav::report {

//! How an object shows its values.
struct DisplayFormat {
  enum class Kind { None, DateTime, Number };
  Kind kind = Kind::None;
  //! Date-time tokens of FormatDateTime ("dd.mm.yyyy hh:nn:ss").
  QString pattern;
  //! Digits after the decimal separator of a number.
  int decimals = 2;
  bool operator==(const DisplayFormat&) const = default;
};

class Value {
public:
  enum class Type { Null, Bool, Integer, Double, Date, String };

  Value() = default;
  static Value Bool(bool value);
  static Value Integer(int64_t value);
  static Value Double(double value);
  static Value Date(TDateTime value);
  static Value String(QString value);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool AsBool() const;
  //! The number of a boolean, integer, double or date; 0 otherwise.
  double AsDouble() const;
  int64_t AsInteger() const { return integer_; }
  const QString& AsString() const { return text_; }

  bool operator==(const Value&) const = default;

private:
  Type type_ = Type::Null;
  int64_t integer_ = 0;
  double number_ = 0;
  QString text_;
};

//! Text settings of the whole report.
struct TextSettings {
  QChar decimalSeparator = u',';
  //! A null value shows as 0 under a number format (else as empty text).
  bool convertNulls = false;
};

//! The text of a value under a display format.
QString FormatValue(const Value& value, const DisplayFormat& format, const TextSettings& settings);

}  // namespace mav::report
