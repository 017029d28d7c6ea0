#pragma once
// Decoding groups: named sets of texts for the values of discrete parameters. The book of groups
// is a storage book; each group loads its decodings once, when it first hands them out.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/list_book.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcEventState;
class TmavArcIBStorage;

//! One decoding: a value and the text shown for it.
class TmavArcEventRefState {
public:
  TmavArcEventRefState(int32_t Id, int32_t Value, std::string RefName)
      : Id(Id), Value(Value), RefName(std::move(RefName)) {}

  int32_t Id;
  int32_t Value;
  std::string RefName;
};

//! The decodings of one group. Only the list of group 0 owns its decodings; those of other
//! groups stay valid until their group is destroyed, also after the list is cleared.
class TmavArcListEventRefStates : public mavListTemplate2::TmavListTemplate2<TmavArcEventRefState> {
public:
  //! Sort kinds: 0 by Id, 1 by Value, 2 by RefName.
  using TmavArcTypeSort = uint8_t;

  //! Builds the list sorted by value and loads the group's decodings.
  explicit TmavArcListEventRefStates(TmavArcEventState* Group);
  ~TmavArcListEventRefStates() override;

  //! Loads the decodings of the group ("mavEventRefStates_S"); empty when the storage is closed.
  void Reload();
  TmavArcEventRefState* GetRefStateOverId(int32_t Id);
  TmavArcEventRefState* GetRefStateOverId(int32_t Id, int& Index);
  TmavArcEventRefState* GetRefStateOverValue(int32_t Value);
  TmavArcEventRefState* GetRefStateOverValue(int32_t Value, int& Index);
  TmavArcEventRefState* GetRefStateOverRefName(const std::string& RefName);
  TmavArcEventRefState* GetRefStateOverRefName(const std::string& RefName, int& Index);
  //! Re-sorts the whole list when the kind changes; an unknown kind goes to the storage's SetError.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  //! Writes a decoding of the group ("mavEventRefStates_IU") and journals it; its identifier or 0.
  int AddToStorageRefState(const std::string& RefName, int32_t Value, bool NoJournal = false);
  TmavArcEventState* getGroup() const { return Group; }

  static int CompareItemsIds(TmavArcEventRefState* Item1, TmavArcEventRefState* Item2);
  static int CompareItemsValues(TmavArcEventRefState* Item1, TmavArcEventRefState* Item2);
  static int CompareItemsRefNames(TmavArcEventRefState* Item1, TmavArcEventRefState* Item2);

private:
  friend class TmavArcEventState;
  struct NoLoad {};
  TmavArcListEventRefStates(TmavArcEventState* Group, NoLoad);
  TmavArcEventRefState* NewRefState(int32_t Id, int32_t Value, const std::string& RefName);
  TmavArcEventRefState* Lookup(TmavArcTypeSort Kind, TmavArcEventRefState& Key, int& Index);
  void ReportError(const std::string& Text);

  TmavArcTypeSort TypeSort = 1;
  TmavArcEventState* Group;
  // Decodings of a list that does not own them, freed with the list.
  std::vector<std::unique_ptr<TmavArcEventRefState>> Kept;
};

//! One decoding group.
class TmavArcEventState {
public:
  TmavArcEventState(TmavArcIBStorage* Storage, int32_t Id, std::string Name);
  virtual ~TmavArcEventState();
  TmavArcEventState(const TmavArcEventState&) = delete;
  TmavArcEventState& operator=(const TmavArcEventState&) = delete;

  //! The group's decodings, created and loaded at the first call and kept for the group's life.
  TmavArcListEventRefStates* getListEventRefStates();
  TmavArcIBStorage* getStorage() const { return Storage; }

  int32_t Id;
  std::string Name;

private:
  TmavArcIBStorage* Storage;
  std::unique_ptr<TmavArcListEventRefStates> ListEventRefStates;
};

//! The book of decoding groups of a storage (event "mavMODIFIED_ListEventStates").
class TmavArcListEventStates : public TmavArcListBook<TmavArcEventState> {
public:
  //! Sort kinds: 0 by Id, 1 by Name.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" without a storage.
  explicit TmavArcListEventStates(TmavArcIBStorage* Storage);
  ~TmavArcListEventStates() override;

  //! Loads the groups from "mavEventStates_S"; every group is a new object afterwards.
  void Reload() override;
  TmavArcEventState* GetEventStateOverId(int32_t Id);
  TmavArcEventState* GetEventStateOverId(int32_t Id, int& Index);
  TmavArcEventState* GetEventStateOverName(const std::string& Name);
  TmavArcEventState* GetEventStateOverName(const std::string& Name, int& Index);
  //! Re-sorts the whole book when the kind changes; an unknown kind goes to the storage's SetError.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  //! Writes a group ("mavEventStates_IU") and journals it with the identifier given; the
  //! identifier written or 0.
  int AddToStorageGroupState(const std::string& Name, int32_t Id, bool NoJournal = false);
  //! Deletes a group with its decodings ("mavEventStates_D_ALL"); not journalled.
  bool DeleteFromStorageGroup(int32_t Id);

  static int CompareItemsIds(TmavArcEventState* Item1, TmavArcEventState* Item2);
  static int CompareItemsNames(TmavArcEventState* Item1, TmavArcEventState* Item2);

private:
  TmavArcEventState* Lookup(TmavArcTypeSort Kind, TmavArcEventState& Key, int& Index);

  TmavArcTypeSort TypeSort = 0;
};

}  // namespace mavArc
