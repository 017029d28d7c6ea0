#pragma once
// The sortable pointer list of every book, cache and pool: an array of pointers that may own its
// items, keeps them in order through a compare callback and finds them by bisection.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/exceptions.h"

namespace mavListTemplate2 {

inline constexpr char SListIndexError[] = "List index out of bounds (%d)";
inline constexpr char SListCapacityError[] = "List capacity out of bounds (%d)";
inline constexpr char SListCountError[] = "List count out of bounds (%d)";
inline constexpr char SSortedListError[] = "Operation not allowed on sorted list";
inline constexpr char SFindFailed[] = "Find failed, e.c. CompareItems = NULL";

//! What happened to an item.
enum TListNotification { lnAdded = 0, lnExtracted = 1, lnDeleted = 2 };

template <class T>
class TmavListTemplate2 {
public:
  //! Compares an item of the list (first) with a key or pivot (second): <0, 0 or >0. May be empty.
  using TCompareItems = std::function<int(T* item, T* key)>;

  TmavListTemplate2(bool ownsItems, TCompareItems compareItems, bool sorted)
      : OwnsItems(ownsItems), Sorted(sorted), CompareItems(std::move(compareItems)) {}
  virtual ~TmavListTemplate2() { TmavListTemplate2::Clear(); }
  TmavListTemplate2(const TmavListTemplate2&) = delete;
  TmavListTemplate2& operator=(const TmavListTemplate2&) = delete;

  //! Removes every item (destroying owned ones, last first) and releases the array.
  virtual void Clear() {
    SetCount(0);
    SetCapacity(0);
  }

  //! The item at an index.
  T* Get(int index) const {
    if (index < 0 || index >= Count) Error(SListIndexError, index);
    return Items[index];
  }
  T* operator[](int index) const { return Get(index); }

  //! Places the item (at its sorted position when sorted) and returns its index.
  int Add(T* item) {
    if (Sorted) {
      int index = 0;
      Find(item, index);
      Insert(index, item, false);
      return index;
    }
    if (Count == Capacity) Grow();
    Items[Count] = item;
    ++Changes;
    if (item) Notify(item, lnAdded);
    return Count++;
  }

  //! Inserts at an index; an explicit insert into a sorted list is refused.
  void Insert(int index, T* item, bool explicitInsert = true) {
    if (explicitInsert && Sorted) Error(SSortedListError, 0);
    if (index < 0 || index > Count) Error(SListIndexError, index);
    if (Count == Capacity) Grow();
    for (int i = Count; i > index; --i) Items[i] = Items[i - 1];
    Items[index] = item;
    ++Count;
    ++Changes;
    if (item) Notify(item, lnAdded);
  }

  //! Takes the item at the index out (destroying it when owned).
  void Delete(int index) {
    if (index < 0 || index >= Count) Error(SListIndexError, index);
    T* item = Items[index];
    --Count;
    for (int i = index; i < Count; ++i) Items[i] = Items[i + 1];
    Items[Count] = nullptr;
    ++Changes;
    if (item) Notify(item, lnDeleted);
  }

  //! Deletes the item when held; returns its former index or -1.
  int Remove(T* item) {
    const int index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }

  //! Index of the same pointer, or -1.
  int IndexOf(const T* item) const {
    for (int i = 0; i < Count; ++i)
      if (Items[i] == item) return i;
    return -1;
  }

  //! Bisection for a key; stops at the first equal item met. index receives that item's
  //! position, or where the key would be inserted.
  bool Find(T* key, int& index, const TCompareItems& compare = {}) const {
    const TCompareItems& cmp = Resolve(compare);
    int low = 0, high = Count - 1;
    bool found = false;
    while (high >= low) {
      const int middle = (low + high) >> 1;
      const int c = cmp(Items[middle], key);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        if (c == 0) {
          found = true;
          low = middle;
        }
      }
    }
    index = low;
    return found;
  }

  //! Sorts the whole list (not stable).
  void Sort(const TCompareItems& compare = {}) {
    const TCompareItems& cmp = Resolve(compare);
    ++Changes;
    if (Count > 0) QuickSort(Items.get(), 0, Count - 1, cmp);
  }

  //! Switches sorted mode; switching it on sorts first.
  void SetSorted(bool value) {
    if (value == Sorted) return;
    if (value) Sort();
    Sorted = value;
  }

  //! Grows with null slots or shrinks by deleting from the end.
  void SetCount(int newCount) {
    if (newCount < 0) Error(SListCountError, newCount);
    if (newCount > Capacity) SetCapacity(newCount);
    if (newCount > Count) {
      for (int i = Count; i < newCount; ++i) Items[i] = nullptr;
      Count = newCount;
      ++Changes;
    } else {
      for (int i = Count - 1; i >= newCount; --i) Delete(i);
    }
  }

  //! Resizes the array of slots.
  void SetCapacity(int newCapacity) {
    if (newCapacity < Count) Error(SListCapacityError, newCapacity);
    if (newCapacity == Capacity) return;
    std::unique_ptr<T*[]> items;
    if (newCapacity > 0) {
      items = std::make_unique<T*[]>(newCapacity);
      for (int i = 0; i < Count; ++i) items[i] = Items[i];
    }
    Items = std::move(items);
    Capacity = newCapacity;
  }

  //! Enlarges the capacity by one step (4, 16 or a quarter).
  void Grow() {
    const int delta = Capacity > 64 ? Capacity / 4 : Capacity > 8 ? 16 : 4;
    SetCapacity(Capacity + delta);
  }

  //! Set operations over item pointers: 0 copy, 1 intersection, 2 union, 3 symmetric difference,
  //! 4 remove the source's items, 5 only the source's own items. With a second source, this
  //! list first becomes a copy of the source and the second source is then the operand.
  void Assign(TmavListTemplate2& source, int op = 0, TmavListTemplate2* second = nullptr) {
    TmavListTemplate2* src = &source;
    if (second) {
      Assign(source, 0);
      src = second;
    }
    switch (op) {
      case 0:
        if (src == this) return;
        Clear();
        SetCapacity(src->Capacity);
        for (int i = 0; i < src->Count; ++i) Add(src->Items[i]);
        break;
      case 1:
        for (int i = Count - 1; i >= 0; --i)
          if (src->IndexOf(Items[i]) == -1) Delete(i);
        break;
      case 2:
        for (int i = 0; i < src->Count; ++i)
          if (IndexOf(src->Items[i]) == -1) Add(src->Items[i]);
        break;
      case 3: {
        TmavListTemplate2 temp(false, {}, false);
        for (int i = 0; i < src->Count; ++i)
          if (IndexOf(src->Items[i]) == -1) temp.Add(src->Items[i]);
        for (int i = Count - 1; i >= 0; --i)
          if (src->IndexOf(Items[i]) != -1) Delete(i);
        if (Count + temp.Count > Capacity) SetCapacity(Count + temp.Count);
        for (int i = 0; i < temp.Count; ++i) Add(temp.Items[i]);
        break;
      }
      case 4:
        for (int i = Count - 1; i >= 0; --i)
          if (src->IndexOf(Items[i]) != -1) Delete(i);
        break;
      case 5: {
        TmavListTemplate2 temp(false, {}, false);
        for (int i = src->Count - 1; i >= 0; --i)
          if (IndexOf(src->Items[i]) == -1) temp.Add(src->Items[i]);
        Assign(temp, 0);
        break;
      }
      default:
        break;
    }
  }

  int getCount() const { return Count; }
  int getCapacity() const { return Capacity; }
  bool getOwnsItems() const { return OwnsItems; }
  void setOwnsItems(bool value) { OwnsItems = value; }
  bool getSorted() const { return Sorted; }
  const TCompareItems& getCompareItems() const { return CompareItems; }
  //! Changes the compare callback without sorting (the books' set_TypeSort sorts after).
  void setCompareItems(TCompareItems compare) {
    CompareItems = std::move(compare);
    ++Changes;
  }
  //! Grows whenever an item comes or goes, the order may change or the compare callback does:
  //! what a bisection found holds while it stays.
  uint64_t getChanges() const { return Changes; }

protected:
  //! Destroys an owned item when it is deleted.
  virtual void Notify(T* item, TListNotification action) {
    if (OwnsItems && action == lnDeleted && item) delete item;
  }

  [[noreturn]] static void Error(const char* message, int data) {
    throw mav::EListError(mav::FormatMessageInt(message, data));
  }

  static void QuickSort(T** items, int L, int R, const TCompareItems& compare) {
    do {
      int I = L, J = R;
      T* P = items[(L + R) >> 1];
      do {
        while (compare(items[I], P) < 0) ++I;
        while (compare(items[J], P) > 0) --J;
        if (I <= J) {
          std::swap(items[I], items[J]);
          ++I;
          --J;
        }
      } while (I <= J);
      if (L < J) QuickSort(items, L, J, compare);
      L = I;
    } while (L < R);
  }

  std::unique_ptr<T*[]> Items;
  int Count = 0;
  int Capacity = 0;
  bool OwnsItems;
  bool Sorted;
  TCompareItems CompareItems;
  uint64_t Changes = 0;

private:
  const TCompareItems& Resolve(const TCompareItems& compare) const {
    if (compare) return compare;
    if (!CompareItems) throw mav::Exception(SFindFailed);
    return CompareItems;
  }
};

}  // namespace mavListTemplate2
