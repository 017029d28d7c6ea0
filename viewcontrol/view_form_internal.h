#pragma once
// Helpers shared by the view form's source files.
#include <QLocale>

#include <string>
#include <utility>

#include "platform/datetime_qt.h"
#include "view_form.h"

namespace mavArc::view_form_detail {

using Page = TmavArcViewPage;

inline constexpr const char* kPageCaptions[TmavArcViewPageCount] = {
    "Аналоги", "Счётчики", "Дискреты", "Аналоги по изменению", "Счётчики по изменению", "Оперативный журнал",
    "Графики", "Сигналы"};

// Runs an action when the scope ends, also on an error.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : Action(std::move(f)) {}
  ~ScopeExit() { Action(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F Action;
};

inline std::string FormatDelphi(const char* format, mav::TDateTime value) {
  return QLocale::c().toString(mav::ToQDateTime(value), mavArcDelphiToQtDateTimeFormat(format)).toStdString();
}

inline mav::TDateTime ToStorageTime(mav::TDateTime local) { return ShiftDateTimeToDateTime(local, tpNone, true); }

}  // namespace mavArc::view_form_detail
