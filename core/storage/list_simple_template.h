/*
 * Both ways of adding call Grow before they write into a full array. A sorted list first asks Find
 * for the position, while an unsorted one appends at the end. Find gives right answers only while
 * the first Count slots are in Compare order, which is the state Sorted stands for. Bad indexes,
 * counts and capacities throw mav::EListError before anything is changed.
 */
#pragma once
// The value list: a growable array of plain values (integers), optionally kept sorted.
#include <memory>

#include "storage/list_template2.h"

namespace mavListSimpleTemplate {

template <class T>
class TmavListSimpleTemplate {
public:
  explicit TmavListSimpleTemplate(bool sorted) : Sorted(sorted) {}
  virtual ~TmavListSimpleTemplate() { TmavListSimpleTemplate::Clear(); }
  TmavListSimpleTemplate(const TmavListSimpleTemplate&) = delete;
  TmavListSimpleTemplate& operator=(const TmavListSimpleTemplate&) = delete;

  virtual void Clear() {
    // Count must drop first, because SetCapacity refuses a capacity below it.
    SetCount(0);
    SetCapacity(0);
  }

  T Get(int index) const {
    if (index < 0 || index >= Count) Error(mavListTemplate2::SListIndexError, index);
    return Items[index];
  }
  T operator[](int index) const { return Get(index); }

  int Add(T value) {
    if (Sorted) {
      int index = 0;
      Find(value, index);
      // Passing false skips the refusal that a sorted list gives to positions chosen by a caller.
      Insert(index, value, false);
      return index;
    }
    if (Count == Capacity) Grow();
    Items[Count] = value;
    return Count++;
  }

  void Insert(int index, T value, bool explicitInsert = true) {
    if (explicitInsert && Sorted) Error(mavListTemplate2::SSortedListError, 0);
    if (index < 0 || index > Count) Error(mavListTemplate2::SListIndexError, index);
    if (Count == Capacity) Grow();
    // Moves from the end down, so that no value is overwritten before it is copied.
    for (int i = Count; i > index; --i) Items[i] = Items[i - 1];
    Items[index] = value;
    ++Count;
  }

  void Delete(int index) {
    if (index < 0 || index >= Count) Error(mavListTemplate2::SListIndexError, index);
    --Count;
    for (int i = index; i < Count; ++i) Items[i] = Items[i + 1];
  }

  //! Bisection; stops at the first equal value met.
  bool Find(T value, int& index) const {
    int low = 0, high = Count - 1;
    bool found = false;
    while (high >= low) {
      const int middle = (low + high) >> 1;
      const int c = Compare(Items[middle], value);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        // A match makes high less than low and ends the loop, so among duplicates the index need
        // not be the first: 5 in {5, 5, 5} gives 1. Without a match low is the insertion point: 6
        // in {2, 5, 9} gives 2 and false.
        if (c == 0) {
          found = true;
          low = middle;
        }
      }
    }
    index = low;
    return found;
  }

  void Sort() {
    // An empty list would make QuickSort read a pivot at index -1.
    if (Count > 0) QuickSort(Items.get(), 0, Count - 1);
  }

  void SetSorted(bool value) {
    if (value == Sorted) return;
    if (value) Sort();
    Sorted = value;
  }

  void SetCount(int newCount) {
    if (newCount < 0) Error(mavListTemplate2::SListCountError, newCount);
    if (newCount > Capacity) SetCapacity(newCount);
    // Slots past Count may hold old values after a shrink, so they are reset here.
    for (int i = Count; i < newCount; ++i) Items[i] = T{};
    Count = newCount;
  }

  void SetCapacity(int newCapacity) {
    if (newCapacity < Count) Error(mavListTemplate2::SListCapacityError, newCapacity);
    if (newCapacity == Capacity) return;
    std::unique_ptr<T[]> items;
    if (newCapacity > 0) {
      items = std::make_unique<T[]>(newCapacity);
      for (int i = 0; i < Count; ++i) items[i] = Items[i];
    }
    // For capacity 0 the new pointer is null, which frees the array.
    Items = std::move(items);
    Capacity = newCapacity;
  }

  void Grow() {
    // From empty the capacity runs 4, 8, 12, 28, 44, 60, 76, 95.
    const int delta = Capacity > 64 ? Capacity / 4 : Capacity > 8 ? 16 : 4;
    SetCapacity(Capacity + delta);
  }

  int getCount() const { return Count; }
  int getCapacity() const { return Capacity; }
  bool getSorted() const { return Sorted; }

protected:
  static int Compare(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

  static void QuickSort(T* items, int L, int R) {
    do {
      int I = L, J = R;
      // The pivot is a copy, since the swaps may move its slot.
      const T P = items[(L + R) >> 1];
      do {
        while (Compare(items[I], P) < 0) ++I;
        while (Compare(items[J], P) > 0) --J;
        if (I <= J) {
          std::swap(items[I], items[J]);
          ++I;
          --J;
        }
      } while (I <= J);
      if (L < J) QuickSort(items, L, J);
      // The right part is handled by looping; only the left one recurses.
      L = I;
    } while (L < R);
  }

  [[noreturn]] static void Error(const char* message, int data) {
    throw mav::EListError(mav::FormatMessageInt(message, data));
  }

  std::unique_ptr<T[]> Items;
  int Count = 0;
  int Capacity = 0;
  bool Sorted;
};

}  // namespace mavListSimpleTemplate
