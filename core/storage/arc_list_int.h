#pragma once
// A list of heap integers, owned or borrowed (the storage's write-task numbers).
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcListInt : public mavListTemplate2::TmavListTemplate2<int> {
public:
  explicit TmavArcListInt(bool ownsItems) : TmavListTemplate2(ownsItems, {}, false) {}
  ~TmavArcListInt() override = default;
};

}  // namespace mavArc
