/*
 * Checks conversion of GUIDs between text and binary fields in both directions. Output is in upper
 * case with braces, input may come without them, and malformed text gives no value.
 */
#include <gtest/gtest.h>

#include "automation/guid.h"

namespace {

using namespace mav::com;

TEST(Guid, TextRoundTripsInUpperCase) {
  constexpr GUID g = MakeGuid("{2fdd66ba-5baf-4ae7-9e55-bfdb069894ae}");
  EXPECT_EQ(g.Data1, 0x2FDD66BAu);
  EXPECT_EQ(g.Data2, 0x5BAF);
  EXPECT_EQ(g.Data3, 0x4AE7);
  // Data4 holds the last two groups byte by byte: 9E is at index 0 and the final AE at index 7.
  EXPECT_EQ(g.Data4[0], 0x9E);
  EXPECT_EQ(g.Data4[7], 0xAE);
  EXPECT_EQ(GuidToString(g), "{2FDD66BA-5BAF-4AE7-9E55-BFDB069894AE}");
  EXPECT_EQ(GuidFromString(GuidToString(g)), g);
  EXPECT_EQ(GuidFromString(std::string_view("2FDD66BA-5BAF-4AE7-9E55-BFDB069894AE")), g);
  EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
}

TEST(Guid, MalformedTextsAreRefused) {
  // Two of these keep the full 38 characters, so a length check alone would pass them: one trades
  // a dash for an extra digit, another ends in G, which is no hexadecimal digit.
  for (const char* text : {"", "{}", "{2FDD66BA-5BAF-4AE7-9E55-BFDB069894A}", "{2FDD66BA-5BAF-4AE7-9E55-BFDB069894AEX}",
                           "{2FDD66BA5BAF-4AE7-9E55-BFDB069894AE0}", "{2FDD66BA-5BAF-4AE7-9E55-BFDB069894AG}",
                           "(2FDD66BA-5BAF-4AE7-9E55-BFDB069894AE)", "{2FDD66BA-5BAF-4AE7-9E55-BFDB069894AE"}) {
    EXPECT_FALSE(GuidFromString(std::string_view(text))) << text;
  }
}

}  // namespace
