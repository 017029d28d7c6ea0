/*
 * Keeps one optional error record for the calling thread; storing replaces it, and reading moves
 * it out and leaves nullopt, so a second read finds nothing.
 */
#include "error_info.h"

#include "process_state.h"

namespace mav::com {

ErrorInfo CreateErrorInfo(const IID& guid, const QString& source, const QString& description) {
  ErrorInfo error;
  error.Guid = guid;
  error.Source = source;
  error.Description = description;
  return error;
}

void SetErrorInfo(std::optional<ErrorInfo> error) { State().ThreadError() = std::move(error); }

std::optional<ErrorInfo> GetErrorInfo() { return std::exchange(State().ThreadError(), std::nullopt); }

QString UnexpectedErrorText() { return QStringLiteral("Непредвиденная ошибка"); }

}  // namespace mav::com
