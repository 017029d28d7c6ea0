#pragma once
// The class library's exception kinds, carrying their texts in UTF-8.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mav {

//! General failure with a text for the user (the system's texts are Russian).
class Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  //! The text of the failure.
  std::string Message() const { return what(); }
};

//! Misuse of a list: index, count or capacity out of bounds, insert into a sorted list.
class EListError : public Exception {
public:
  using Exception::Exception;
};

//! A text that is not a number, or values that are not a date or a time.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

//! Year, month and day (or hour, minute, second) that do not form a date (time).
class EDateEncodeError : public EConvertError {
public:
  using EConvertError::EConvertError;
};

//! A system resource (a timer, a handle) could not be had.
class EOutOfResources : public Exception {
public:
  using Exception::Exception;
};

//! The text of an exception: its what(), or the given text for one that is no std::exception.
std::string ExceptionText(std::exception_ptr error, std::string_view unknown);

//! A system error number in Russian words ("нет доступа", "нет такого файла или папки"); a rare
//! one as its number with the system's own words.
std::string SystemErrorText(int Error);

//! Replaces the first "%d" of a class-library message with a number.
std::string FormatMessageInt(const std::string& message, long long value);

//! The integer of a text: optional blanks and sign, decimal digits or "$"/"0x" hexadecimal.
bool TryStrToInt(std::string_view text, int& value);
//! As TryStrToInt; raises EConvertError "'<text>' is not a valid integer value" on failure.
int StrToInt(std::string_view text);

}  // namespace mav
