#include "platform/exceptions.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

namespace mav {

std::string ExceptionText(std::exception_ptr error, std::string_view unknown) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(unknown);
  }
}

std::string SystemErrorText(int Error) {
  switch (Error) {
    case ENOENT: return "нет такого файла или папки";
    case EACCES: return "нет доступа";
    case EPERM: return "действие не разрешено";
    case ENOTDIR: return "это не папка";
    case EISDIR: return "это папка";
    case EEXIST: return "уже существует";
    case EROFS: return "файловая система только для чтения";
    case ENOSPC: return "нет места на диске";
    case EDQUOT: return "исчерпана дисковая квота";
    case ELOOP: return "слишком много символических ссылок на пути";
    case ENAMETOOLONG: return "слишком длинное имя";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    case EIO: return "ошибка ввода-вывода";
    case EBUSY: return "занято";
    case EINVAL: return "недопустимое значение";
    default: return "системная ошибка " + std::to_string(Error) + " (" + std::strerror(Error) + ")";
  }
}

std::string FormatMessageInt(const std::string& message, long long value) {
  std::string result = message;
  if (auto pos = result.find("%d"); pos != std::string::npos)
    result.replace(pos, 2, std::to_string(value));
  return result;
}

bool TryStrToInt(std::string_view text, int& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  long long acc = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = std::tolower(c) - 'a' + 10;
    else
      return false;
    acc = acc * base + digit;
    if (acc > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
  }
  if (negative) acc = -acc;
  if (acc > std::numeric_limits<int>::max() || acc < std::numeric_limits<int>::min()) return false;
  value = static_cast<int>(acc);
  return true;
}

int StrToInt(std::string_view text) {
  int value = 0;
  if (!TryStrToInt(text, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

}  // namespace mav
