/*
 * Builds tagged values and turns them into display text. A factory sets the type tag and the
 * members its type reads, leaving the others at their defaults; AsBool and AsDouble then choose
 * among those members by the tag. FormatValue settles nulls, strings and booleans first, and
 * integers, doubles and dates then follow the number format, the date-time format or, with
 * neither, the form of their own type.
 */
#include "value.h"

#include <cmath>
#include <cstdio>

namespace mav::report {

Value Value::Bool(bool value) {
  Value v;
  v.type_ = Type::Bool;
  v.integer_ = value ? 1 : 0;
  // AsDouble reads number_ for a boolean too, so it gets the same 1 or 0.
  v.number_ = v.integer_;
  return v;
}

Value Value::Integer(int64_t value) {
  Value v;
  v.type_ = Type::Integer;
  v.integer_ = value;
  // Above 2^53 this copy may round while integer_ stays exact, so unformatted integers, printed
  // from AsInteger, keep all their digits.
  v.number_ = static_cast<double>(value);
  return v;
}

Value Value::Double(double value) {
  Value v;
  v.type_ = Type::Double;
  v.number_ = value;
  return v;
}

Value Value::Date(TDateTime value) {
  Value v;
  v.type_ = Type::Date;
  v.number_ = value;
  return v;
}

Value Value::String(QString value) {
  Value v;
  v.type_ = Type::String;
  v.text_ = std::move(value);
  return v;
}

bool Value::AsBool() const {
  switch (type_) {
    case Type::Null: return false;
    case Type::Bool:
    case Type::Integer: return integer_ != 0;
    case Type::Double:
    case Type::Date: return number_ != 0;
    case Type::String: {
      const QString t = text_.trimmed();
      // Thus " False " and "0" give false, while "0.0" and "no" give true.
      return !(t.isEmpty() || t == u"0" || t.compare(u"false", Qt::CaseInsensitive) == 0);
    }
  }
  return false;
}

double Value::AsDouble() const { return type_ == Type::String || type_ == Type::Null ? 0 : number_; }

namespace {

QString Fixed(double number, int decimals, QChar separator) {
  if (!std::isfinite(number)) return QString::number(number);
  // With ',' and 2 decimals 3.14159 becomes "3,14"; a decimals of 20 counts as 15 and -1 as 0.
  QString text = QString::number(number, 'f', std::clamp(decimals, 0, 15));
  if (separator != u'.') text.replace(u'.', separator);
  return text;
}

// Up to 15 significant digits without trailing zeros, never in exponent form for everyday magnitudes.
QString General(double number, QChar separator) {
  if (!std::isfinite(number)) return QString::number(number);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", number);
  QString text = QString::fromLatin1(buffer);
  if (separator != u'.') text.replace(u'.', separator);
  return text;
}

// The pattern in the form FormatDateTime takes, converted once per pattern in a row.
const std::string& PatternText(const QString& pattern) {
  thread_local QString last;
  thread_local std::string text;
  // The returned reference keeps its text until this thread passes another pattern, which
  // overwrites it.
  if (pattern != last) {
    last = pattern;
    text = pattern.toStdString();
  }
  return text;
}

QString DefaultDate(TDateTime value) {
  const bool midnight = MillisecondOfDay(value) == 0;
  return QString::fromStdString(FormatDateTime(midnight ? "dd.mm.yyyy" : "dd.mm.yyyy hh:nn:ss", value));
}

}  // namespace

QString FormatValue(const Value& value, const DisplayFormat& format, const TextSettings& settings) {
  using Kind = DisplayFormat::Kind;
  switch (value.type()) {
    case Value::Type::Null:
      // With 2 decimals and ',' a converted null reads "0,00".
      return format.kind == Kind::Number && settings.convertNulls
                 ? Fixed(0, format.decimals, settings.decimalSeparator)
                 : QString();
    case Value::Type::String: return value.AsString();
    case Value::Type::Bool:
      if (format.kind == Kind::Number) return Fixed(value.AsInteger(), format.decimals, settings.decimalSeparator);
      return value.AsBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Value::Type::Integer:
    case Value::Type::Double:
    case Value::Type::Date:
      break;
  }
  // The number format is tested before the type's own form, so a date under it prints its
  // underlying double.
  if (format.kind == Kind::Number) return Fixed(value.AsDouble(), format.decimals, settings.decimalSeparator);
  if (format.kind == Kind::DateTime)
    return format.pattern.isEmpty()
               ? DefaultDate(value.AsDouble())
               : QString::fromStdString(FormatDateTime(PatternText(format.pattern), value.AsDouble()));
  switch (value.type()) {
    case Value::Type::Integer: return QString::number(value.AsInteger());
    case Value::Type::Date: return DefaultDate(value.AsDouble());
    default: return General(value.AsDouble(), settings.decimalSeparator);
  }
}

}  // namespace mav::report
