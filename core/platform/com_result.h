#pragma once
// The general failure code of calls in the COM style, which every interface of the system returns.
#include <cstdint>

namespace mav {

//! Result of a call that failed for no more particular reason.
inline constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);

}  // namespace mav
