#pragma once
// Rich errors of the calling thread, and the guard that wraps every member of our objects:
// nothing escapes an interface call.
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>

#include "dispatch.h"
#include "guid.h"
#include "hresult.h"

namespace mav::com {

struct ErrorInfo {
  //! The interface of the member that failed.
  IID Guid;
  //! The ProgID of the object's class.
  QString Source;
  QString Description;
  QString HelpFile;
  uint32_t HelpContext = 0;
};

//! A new error record.
ErrorInfo CreateErrorInfo(const IID& guid, const QString& source, const QString& description);
//! Makes the error the calling thread's (nullopt clears it).
void SetErrorInfo(std::optional<ErrorInfo> error);
//! Hands the calling thread's error over and clears it; nullopt when there is none.
std::optional<ErrorInfo> GetErrorInfo();

//! Text of a failure that is no exception of ours.
QString UnexpectedErrorText();

//! Runs a member: from a thread other than the object's, RPC_E_WRONG_THREAD without running it;
//! an exception becomes DISP_E_EXCEPTION with the thread's error set (interface id, ProgID,
//! message), anything else thrown E_UNEXPECTED with a generic text. The body returns an HRESULT
//! or nothing (S_OK).
template <class F>
HRESULT Guarded(const ThreadAffinity& affinity, const IID& iid, const QString& progId, F&& body) noexcept {
  if (!affinity.IsOwner()) return RPC_E_WRONG_THREAD;
  try {
    SetErrorInfo(std::nullopt);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (const std::exception& e) {
    try {
      SetErrorInfo(CreateErrorInfo(iid, progId, QString::fromUtf8(e.what())));
    } catch (...) {
      // The result code below still reports the failure.
    }
    return DISP_E_EXCEPTION;
  } catch (...) {
    try {
      SetErrorInfo(CreateErrorInfo(iid, progId, UnexpectedErrorText()));
    } catch (...) {
      // The result code below still reports the failure.
    }
    return E_UNEXPECTED;
  }
}

}  // namespace mav::com
