#pragma once
// Sort kinds of the books that have several keys: each kind binds its compare function and
// re-sorts the whole book in place.
#include <cstdint>
#include <initializer_list>

#include "platform/exceptions.h"

namespace mavArc {

inline constexpr char mavArcStrUnknownTypeSort[] = "Неизвестный тип сортировки";

//! Makes kind the list's current kind and sorts the list by its compare function (compares holds
//! one function per kind, in kind order). An unknown kind is stored, then raises; the compare
//! function and the order stay as they were.
template <class TList>
void SetBookTypeSort(TList& list, uint8_t& current, uint8_t kind,
                     std::initializer_list<typename TList::TCompareItems> compares) {
  if (kind == current && list.getCompareItems()) return;
  current = kind;
  if (kind >= compares.size()) throw mav::Exception(mavArcStrUnknownTypeSort);
  list.setCompareItems(*(compares.begin() + kind));
  list.Sort();
}

//! -1, 0 or 1 as a is below, equal to or above b.
template <class T>
int CompareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace mavArc
