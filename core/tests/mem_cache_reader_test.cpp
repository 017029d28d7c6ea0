// The storage's memory-cache reader against the library of our own in a temporary program root.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "mem_cache_fixture.h"
#include "platform/notifier.h"
#include "storage/ib_storage.h"
#include "test_paths.h"

namespace {

using mav::test::CacheBlockBuilder;
using mavArc::HulcMemCacheReader;

const char* const LoadErrorText =
    "Ошибка загрузки библиотеки mavarcmemcache.dll. Кэширование просмотра архивных данных из памяти будет отключено.";

std::string BlockBytes(const uint8_t* block) {
  if (!block) return "<null>";
  uint32_t length;
  std::memcpy(&length, block, 4);
  return std::string(reinterpret_cast<const char*>(block), 4 + length);
}

int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Whether the library at path is mapped in the process.
bool IsMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

class MemCacheReaderTest : public ::testing::Test {
protected:
  void SetUp() override { HulcMemCacheReader::ResetReports(); }
  void TearDown() override { HulcMemCacheReader::ResetReports(); }

  mav::test::MemCacheRoot cache;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scopedNotifier{notifier};
};

// Every get of the reader reaches its function with the arguments given and hands back the file's
// block; each get gives the block before back first; the library is initialised at the load and
// finalised at the end, and the current directory stays.
TEST_F(MemCacheReaderTest, EachFunctionIsReached) {
  cache.Install(MAV_MEMCACHE_LIBRARY);
  struct Case {
    const char* file;
    std::function<int(HulcMemCacheReader&, const uint8_t**)> get;
  };
  const uint32_t list[] = {7, 9};
  const std::vector<Case> cases = {
      {"PeriodicAnalogData_60.bin", [](auto& r, auto b) { return r.getPeriodicAnalogData(60, true, nullptr, 0, b); }},
      {"PeriodicCounterData_3600.bin",
       [](auto& r, auto b) { return r.getPeriodicCounterData(3600, true, nullptr, 0, b); }},
      {"EventData.bin", [](auto& r, auto b) { return r.getEventData(true, nullptr, 0, b); }},
      {"NoPeriodicAnalogData.bin", [](auto& r, auto b) { return r.getNoPeriodicAnalogData(true, nullptr, 0, b); }},
      {"NoPeriodicCounterData.bin", [&](auto& r, auto b) { return r.getNoPeriodicCounterData(false, list, 2, b); }},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    cache.WriteBlock(cases[i].file, CacheBlockBuilder().NoPeriodic("1:" + std::to_string(i), "abc").Block());

  const auto cwd = std::filesystem::current_path();
  {
    HulcMemCacheReader reader;
    EXPECT_FALSE(reader.isLoaded());
    EXPECT_EQ(reader.connect(), 0);
    EXPECT_TRUE(reader.isLoaded());
    EXPECT_TRUE(IsMapped(cache.LibraryPath()));
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].file);
      const uint8_t* block = nullptr;
      EXPECT_EQ(cases[i].get(reader, &block), 0);
      EXPECT_EQ(BlockBytes(block), CacheBlockBuilder().NoPeriodic("1:" + std::to_string(i), "abc").Block());
      EXPECT_EQ(reader.lastBlock(), block);
    }
    EXPECT_EQ(reader.disconnect(), 0);
    EXPECT_EQ(reader.freeData(), 0);
    EXPECT_EQ(reader.lastBlock(), nullptr);
    EXPECT_EQ(reader.freeData(), 0);
  }
  EXPECT_EQ(std::filesystem::current_path(), cwd);
  EXPECT_FALSE(IsMapped(cache.LibraryPath()));
  const std::vector<std::string> expected = {
      "hulcInitialization = 0",
      "hulcConnect = 0",
      "hulcFreeData null = 0",
      "hulcGetPeriodicAnalogData 60 1 null 0 = 0 PeriodicAnalogData_60.bin#1",
      "hulcFreeData PeriodicAnalogData_60.bin#1 = 0",
      "hulcGetPeriodicCounterData 3600 1 null 0 = 0 PeriodicCounterData_3600.bin#2",
      "hulcFreeData PeriodicCounterData_3600.bin#2 = 0",
      "hulcGetEventData 1 null 0 = 0 EventData.bin#3",
      "hulcFreeData EventData.bin#3 = 0",
      "hulcGetNoPeriodicAnalogData 1 null 0 = 0 NoPeriodicAnalogData.bin#4",
      "hulcFreeData NoPeriodicAnalogData.bin#4 = 0",
      "hulcGetNoPeriodicCounterData 0 [7,9] 2 = 0 NoPeriodicCounterData.bin#5",
      "hulcDisconnect = 0",
      "hulcFreeData NoPeriodicCounterData.bin#5 = 0",
      "hulcFreeData null = 0",
      "hulcFreeData null = 0",
      "hulcFinalization = 0",
  };
  EXPECT_EQ(cache.Trace(), expected);
  EXPECT_TRUE(notifier.Messages().empty());
}

// A get while a block is held gives it back before asking; the last block is given back when the
// reader goes, before the library is finalised.
TEST_F(MemCacheReaderTest, SecondGetFreesTheFirstBlock) {
  cache.Install(MAV_MEMCACHE_LIBRARY);
  cache.WriteBlock("EventData.bin", CacheBlockBuilder().Block());
  {
    HulcMemCacheReader reader;
    const uint8_t* first = nullptr;
    const uint8_t* second = nullptr;
    ASSERT_EQ(reader.getEventData(true, nullptr, 0, &first), 0);
    ASSERT_EQ(reader.getEventData(true, nullptr, 0, &second), 0);
    EXPECT_EQ(reader.lastBlock(), second);
  }
  const std::vector<std::string> expected = {
      "hulcInitialization = 0",
      "hulcFreeData null = 0",
      "hulcGetEventData 1 null 0 = 0 EventData.bin#1",
      "hulcFreeData EventData.bin#1 = 0",
      "hulcGetEventData 1 null 0 = 0 EventData.bin#2",
      "hulcFreeData EventData.bin#2 = 0",
      "hulcFinalization = 0",
  };
  EXPECT_EQ(cache.Trace(), expected);
}

TEST_F(MemCacheReaderTest, FreeDataWithoutGetPassesNull) {
  cache.Install(MAV_MEMCACHE_LIBRARY);
  HulcMemCacheReader reader;
  EXPECT_EQ(reader.freeData(), 0);
  EXPECT_EQ(cache.Trace(), (std::vector<std::string>{"hulcInitialization = 0", "hulcFreeData null = 0"}));
}

// The library's failures and empty answers pass unchanged; a block that came back is held even so.
TEST_F(MemCacheReaderTest, LibraryResultsPassUnchanged) {
  cache.Install(MAV_MEMCACHE_LIBRARY);
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no file
    int result;
    bool block;
  };
  const std::string good = CacheBlockBuilder().Periodic(100, "1:T:2", mav::test::CachePeriodicAnalog(1, 2.5f)).Block();
  const std::vector<Case> cases = {
      {"no file", std::nullopt, -1, false},
      {"empty file: nothing cached", std::string(), 0, false},
      {"shorter than its byte count", good.substr(0, 4), -1, false},
      {"count passes the end", good.substr(0, good.size() - 1), -1, false},
      {"three bytes", std::string("\x01\x00\x00", 3), -1, false},
      {"well formed", good, 0, true},
      {"count smaller than the data", mav::test::LeU32(2) + good.substr(4), 0, true},
  };
  HulcMemCacheReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(cache.BlocksDir() + "/PeriodicAnalogData_60.bin");
    if (c.file) cache.WriteBlock("PeriodicAnalogData_60.bin", *c.file);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(&reader);  // overwritten either way
    EXPECT_EQ(reader.getPeriodicAnalogData(60, true, nullptr, 0, &block), c.result);
    EXPECT_EQ(block != nullptr, c.block);
    if (c.block) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), c.file->size()), *c.file);
    }
  }
  // Blocks are per period.
  const uint8_t* block = nullptr;
  EXPECT_EQ(reader.getPeriodicAnalogData(3600, true, nullptr, 0, &block), -1);
  EXPECT_EQ(block, nullptr);
  // Without a cache folder the library does not connect.
  {
    mavtest::ScopedEnv noDir("MAV_MEMCACHE_DIR", nullptr);
    EXPECT_EQ(reader.connect(), -1);
  }
  EXPECT_EQ(reader.connect(), 0);
  EXPECT_TRUE(notifier.Messages().empty());
}

// Without a library file every request answers as the reader does without a cache, nothing is
// shown and one line is logged in the process; a library installed later is loaded at the next request.
TEST_F(MemCacheReaderTest, AbsentLibrary) {
  testing::internal::CaptureStderr();
  {
    HulcMemCacheReader reader;
    HulcMemCacheReader other;
    const uint8_t* block = reinterpret_cast<const uint8_t*>(&reader);
    EXPECT_EQ(reader.checkInit(), -1);
    EXPECT_EQ(reader.connect(), -1);
    EXPECT_EQ(reader.connect(), -1);
    EXPECT_EQ(reader.getEventData(true, nullptr, 0, &block), -1);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(reader.getPeriodicCounterData(60, true, nullptr, 0, &block), -1);
    EXPECT_EQ(reader.disconnect(), 0);
    EXPECT_EQ(reader.freeData(), 0);
    EXPECT_EQ(other.connect(), -1);
    EXPECT_FALSE(reader.isLoaded());
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(log), 1) << log;
  EXPECT_NE(log.find(cache.LibraryPath()), std::string::npos) << log;
  EXPECT_TRUE(notifier.Messages().empty());

  HulcMemCacheReader reader;
  EXPECT_EQ(reader.connect(), -1);
  cache.Install(MAV_MEMCACHE_LIBRARY);
  EXPECT_EQ(reader.connect(), 0);
  EXPECT_TRUE(notifier.Messages().empty());
}

// A program root that is not set counts as no library.
TEST_F(MemCacheReaderTest, NoProgramRoot) {
  mav::test::ProgramRootFixture elsewhere("/nonexistent/mav-root");
  testing::internal::CaptureStderr();
  HulcMemCacheReader reader;
  EXPECT_EQ(reader.connect(), -1);
  EXPECT_EQ(reader.freeData(), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(log), 1) << log;
  EXPECT_TRUE(notifier.Messages().empty());
}

// A library file that does not load, or lacks one of the functions, is refused and unloaded: the
// user is told once in the process, every later attempt is logged, and each request is answered
// as without a library.
TEST_F(MemCacheReaderTest, FailingLibraryIsRefused) {
  struct Case {
    const char* what;
    std::string file;
    const char* logged;
  };
  const std::string notALibrary = cache.BlocksDir() + "/not-a-library";
  std::ofstream(notALibrary) << "plain text";
  const std::vector<Case> cases = {
      {"lacking hulcDisconnect", MAV_MEMCACHE_LACKING_LIBRARY, "hulcDisconnect"},
      {"not a library", notALibrary, "libmavarcmemcache.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HulcMemCacheReader::ResetReports();
    notifier.Clear();
    cache.Install(c.file);
    testing::internal::CaptureStderr();
    {
      HulcMemCacheReader reader;
      HulcMemCacheReader other;
      const uint8_t* block = reinterpret_cast<const uint8_t*>(&reader);
      EXPECT_EQ(reader.connect(), -1);
      EXPECT_FALSE(reader.isLoaded());
      EXPECT_FALSE(IsMapped(cache.LibraryPath()));
      EXPECT_EQ(reader.getNoPeriodicAnalogData(true, nullptr, 0, &block), -1);
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(reader.disconnect(), 0);
      EXPECT_EQ(reader.freeData(), 0);
      EXPECT_EQ(other.checkInit(), -1);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(log), 5) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    const auto messages = notifier.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, LoadErrorText);
    EXPECT_EQ(messages[0].caption, mav::ApplicationTitle());
    EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
    EXPECT_EQ(messages[0].buttons, mav::MB_OK);
    // Nothing of the refused library ran.
    EXPECT_TRUE(cache.Trace().empty());
  }
  // The load is tried again at each request: a sound library put in place is taken.
  HulcMemCacheReader reader;
  EXPECT_EQ(reader.connect(), -1);
  cache.Install(MAV_MEMCACHE_LIBRARY);
  EXPECT_EQ(reader.connect(), 0);
  EXPECT_EQ(notifier.Messages().size(), 1u);
}

// The storage holds a reader, which gives its block back and unloads with the storage.
TEST_F(MemCacheReaderTest, StorageHoldsTheReader) {
  cache.Install(MAV_MEMCACHE_LIBRARY);
  cache.WriteBlock("NoPeriodicCounterData.bin", CacheBlockBuilder().Block());
  {
    auto storage = std::make_unique<mavArc::TmavArcIBStorage>();
    auto& reader = storage->cacheReader();
    EXPECT_FALSE(reader.isLoaded());
    const uint8_t* block = nullptr;
    ASSERT_EQ(reader.connect(), 0);
    ASSERT_EQ(reader.getNoPeriodicCounterData(true, nullptr, 0, &block), 0);
    ASSERT_NE(block, nullptr);
  }
  EXPECT_FALSE(IsMapped(cache.LibraryPath()));
  const auto trace = cache.Trace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], "hulcFreeData NoPeriodicCounterData.bin#1 = 0");
  EXPECT_EQ(trace.back(), "hulcFinalization = 0");
}

// The block builders lay bytes out exactly as the view reads walk them.
TEST(MemCacheBlockTest, LayoutBytes) {
  using namespace mav::test;
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"counted text", CountedText("E:5"), "\x03\x00\x00\x00" "E:5\x00"s},
      {"event record", CacheEventRecord(0x01020304, 999500, 0x0A0B, 0x11121314, 0x00030201, 0xC005, 0xAABBCCDD),
       "\x04\x03\x02\x01" "\x4C\x40\x0F\x00" "\x0B\x0A" "\x14\x13\x12\x11" "\x01\x02\x03\x00" "\x05\xC0"
       "\xDD\xCC\xBB\xAA"s},
      {"analog record", CacheAnalogRecord(1, 2, 1.0f, 3, 4, -2.0f, 0x8000, 5),
       "\x01\x00\x00\x00" "\x02\x00\x00\x00" "\x00\x00\x80\x3F" "\x03\x00\x00\x00" "\x04\x00\x00\x00"
       "\x00\x00\x00\xC0" "\x00\x80" "\x05\x00\x00\x00"s},
      {"counter record", CacheCounterRecord(1, 2, 0x10, 3, 4, 0x20, 0x4000, 5),
       "\x01\x00\x00\x00" "\x02\x00\x00\x00" "\x10\x00\x00\x00" "\x03\x00\x00\x00" "\x04\x00\x00\x00"
       "\x20\x00\x00\x00" "\x00\x40" "\x05\x00\x00\x00"s},
      {"periodic values", CachePeriodicAnalog(1, 0.5f) + CachePeriodicCounter(0, 7),
       "\x01\x00" "\x00\x00\x00\x3F" "\x00\x00" "\x07\x00\x00\x00"s},
      {"empty block", CacheBlockBuilder().Block(), "\x04\x00\x00\x00" "\x00\x00\x00\x00"s},
      {"non-periodic block", CacheBlockBuilder().NoPeriodic("A", "xy").Block(),
       "\x10\x00\x00\x00" "\x01\x00\x00\x00" "\x01\x00\x00\x00" "A\x00" "\x02\x00\x00\x00" "xy"s},
      {"periodic block", CacheBlockBuilder().Periodic(0x5F000000, "B", "123456").Block(),
       "\x18\x00\x00\x00" "\x01\x00\x00\x00" "\x00\x00\x00\x5F" "\x01\x00\x00\x00" "B\x00" "\x06\x00\x00\x00"
       "123456"s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
  EXPECT_EQ(CacheEventRecord(0, 0, 0, 0, 0, 0, 0).size(), 24u);
  EXPECT_EQ(CacheAnalogRecord(0, 0, 0, 0, 0, 0, 0, 0).size(), 30u);
  EXPECT_EQ(CacheCounterRecord(0, 0, 0, 0, 0, 0, 0, 0).size(), 30u);
}

}  // namespace
