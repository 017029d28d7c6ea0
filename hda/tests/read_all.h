#pragma once
// Reads items to the end as a client does that follows OPC_S_MOREDATA: an item cut at the
// server's limit is asked again from the time of the last value it got, which comes again first
// and is dropped; items going on from the same time are asked together.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hda/hda_time.h"
#include "hda/read_request.h"

namespace mav::hda::test {

//! What a client gathered of one item.
struct Gathered {
  std::vector<uint64_t> Ticks;
  std::vector<uint32_t> Qualities;
  std::vector<mav::com::Variant> Values;
  //! The last answer's result.
  mav::com::HRESULT Result = mav::com::S_OK;
  //! Answers that were OPC_S_MOREDATA.
  int Cut = 0;
};

//! Reads the items (their archive and parameter) between two UTC times with requests of at most
//! Most values each, until no item has more; Requests counts the requests made.
inline std::vector<Gathered> ReadAll(nsArch::tServer& Server, const std::vector<nsArch::tValue>& Items,
                                     mav::TDateTime Start, mav::TDateTime End, uint32_t Most, int* Requests = nullptr) {
  std::vector<Gathered> out(Items.size());
  std::map<mav::TDateTime, std::vector<size_t>> next;
  for (size_t i = 0; i < Items.size(); ++i) next[Start].push_back(i);
  int made = 0;
  while (!next.empty() && made < 100000) {
    const auto [from, indexes] = *next.begin();
    next.erase(next.begin());
    nsArch::tReadPars request;
    request.Start = from;
    request.End = End;
    request.MostValues = Most;
    for (size_t i : indexes) request.Values.push_back(Items[i]);
    nsArch::ExecuteRead(Server, request);
    ++made;
    size_t answered = 0;
    for (size_t k = 0; k < indexes.size(); ++k) {
      const nsArch::tValue& got = request.Values[k];
      Gathered& item = out[indexes[k]];
      item.Result = got.Result;
      answered += got.Values.size();
      for (size_t r = 0; r < got.Values.size(); ++r) {
        if (r == 0 && !item.Ticks.empty() && item.Ticks.back() == got.Timestamps[0].Ticks()) continue;
        item.Ticks.push_back(got.Timestamps[r].Ticks());
        item.Qualities.push_back(got.Qualities[r]);
        item.Values.push_back(got.Values[r]);
      }
      if (got.Result != OPC_S_MOREDATA) continue;
      ++item.Cut;
      // A cut item ends at a value, from whose time the next request goes on.
      EXPECT_FALSE(got.Values.empty());
      if (got.Values.empty()) continue;
      EXPECT_FALSE(got.Values.back().IsEmpty());
      next[nsSupHDA::FileTimeToDateTime(got.Timestamps.back())].push_back(indexes[k]);
    }
    EXPECT_LE(answered, std::max<size_t>(Most, nsArch::kLeastItemValues * indexes.size()));
  }
  if (Requests) *Requests = made;
  return out;
}

//! Both gathered the same values at the same times.
inline void ExpectSame(const Gathered& Got, const Gathered& Want) {
  // The first time that differs tells more than the counts.
  const auto differ = std::mismatch(Got.Ticks.begin(), Got.Ticks.end(), Want.Ticks.begin(), Want.Ticks.end());
  if (differ.first != Got.Ticks.end() || differ.second != Want.Ticks.end()) {
    const auto at = differ.first - Got.Ticks.begin();
    ADD_FAILURE() << "values " << Got.Ticks.size() << " and " << Want.Ticks.size() << " differ at " << at << ": "
                  << (differ.first != Got.Ticks.end() ? std::to_string(*differ.first) : "none") << " against "
                  << (differ.second != Want.Ticks.end() ? std::to_string(*differ.second) : "none");
    return;
  }
  EXPECT_EQ(Got.Qualities, Want.Qualities);
  for (size_t r = 0; r < Got.Values.size(); ++r) {
    ASSERT_EQ(Got.Values[r].Type(), Want.Values[r].Type()) << r;
    if (Got.Values[r].Type() == mav::com::VT_R8) {
      EXPECT_EQ(Got.Values[r].AsR8(), Want.Values[r].AsR8()) << r;
    }
    if (Got.Values[r].Type() == mav::com::VT_I4) {
      EXPECT_EQ(Got.Values[r].AsI4(), Want.Values[r].AsI4()) << r;
    }
    if (Got.Values[r].Type() == mav::com::VT_I2) {
      EXPECT_EQ(Got.Values[r].AsI2(), Want.Values[r].AsI2()) << r;
    }
  }
}

}  // namespace mav::hda::test
