// A memory cache that serves blocks from files: the directory MAV_MEMCACHE_DIR holds one file per
// get function ("EventData.bin", "NoPeriodicAnalogData.bin", "NoPeriodicCounterData.bin") and per
// period for the periodic ones ("PeriodicAnalogData_<seconds>.bin", "PeriodicCounterData_<seconds>.bin"),
// each the whole block to return. MAV_MEMCACHE_TRACE names a file that gets one line per call.
#include "mavarcmemcache.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex gMutex;
// Blocks handed out and not yet freed, with the name they are traced under.
std::map<void*, std::string> gBlocks;
unsigned gBlocksServed = 0;
int gInitialized = 0;

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void Trace(const std::string& line) {
  const std::string path = EnvText("MAV_MEMCACHE_TRACE");
  if (path.empty()) return;
  if (FILE* file = std::fopen(path.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string ListText(const uint32_t* list, uint32_t count) {
  if (!list) return "null";
  std::string text = "[";
  for (uint32_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(list[i]);
  return text + "]";
}

std::string Result(int32_t result) { return " = " + std::to_string(result); }

// The block of a file: 0 with the block, 0 and no block for an empty file, -1 when the file is
// missing, unreadable, or its byte count passes its end (a reader would read past the block).
int32_t Serve(const std::string& fileName, void** block, std::string& served) {
  served = "null";
  if (!block) return -1;
  *block = nullptr;
  const std::string dir = EnvText("MAV_MEMCACHE_DIR");
  if (dir.empty()) return -1;
  std::ifstream in(dir + "/" + fileName, std::ios::binary);
  if (!in) return -1;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return -1;
  if (bytes.empty()) return 0;
  if (bytes.size() < 4) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint32_t length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  if (length > bytes.size() - 4) return -1;
  void* copy = std::malloc(bytes.size());
  if (!copy) return -1;
  std::memcpy(copy, bytes.data(), bytes.size());
  served = fileName + "#" + std::to_string(++gBlocksServed);
  gBlocks[copy] = served;
  *block = copy;
  return 0;
}

int32_t Get(const char* function, const std::string& fileName, const std::string& args, void** block) {
  try {
    std::lock_guard lock(gMutex);
    std::string served;
    const int32_t result = Serve(fileName, block, served);
    Trace(std::string(function) + " " + args + Result(result) + " " + served);
    return result;
  } catch (...) {
    if (block) *block = nullptr;
    return -1;
  }
}

std::string FlagArgs(uint8_t flag, const uint32_t* list, uint32_t count) {
  return std::to_string(flag) + " " + ListText(list, count) + " " + std::to_string(count);
}

int32_t Plain(const char* function, int32_t result) {
  try {
    std::lock_guard lock(gMutex);
    Trace(function + Result(result));
  } catch (...) {
    // Only the trace line is lost; the result stands.
  }
  return result;
}

}  // namespace

extern "C" {

int32_t hulcInitialization(void) {
  try {
    std::lock_guard lock(gMutex);
    ++gInitialized;
    Trace("hulcInitialization = 0");
  } catch (...) {
    // Only the trace line can fail here.
  }
  return 0;
}

int32_t hulcFinalization(void) {
  try {
    std::lock_guard lock(gMutex);
    if (gInitialized > 0 && --gInitialized == 0) {
      for (auto& [block, name] : gBlocks) std::free(block);
      gBlocks.clear();
    }
    Trace("hulcFinalization = 0");
  } catch (...) {
    // Only the trace line can fail here.
  }
  return 0;
}

int32_t hulcConnect(void) {
  struct stat st;
  const std::string dir = EnvText("MAV_MEMCACHE_DIR");
  const bool ready = !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return Plain("hulcConnect", ready ? 0 : -1);
}

#ifndef MAVARCMEMCACHE_WITHOUT_DISCONNECT
int32_t hulcDisconnect(void) { return Plain("hulcDisconnect", 0); }
#endif

int32_t hulcGetPeriodicAnalogData(int32_t period, uint8_t flag, const uint32_t* list, uint32_t count, void** block) {
  return Get("hulcGetPeriodicAnalogData", "PeriodicAnalogData_" + std::to_string(period) + ".bin",
             std::to_string(period) + " " + FlagArgs(flag, list, count), block);
}

int32_t hulcGetPeriodicCounterData(int32_t period, uint8_t flag, const uint32_t* list, uint32_t count, void** block) {
  return Get("hulcGetPeriodicCounterData", "PeriodicCounterData_" + std::to_string(period) + ".bin",
             std::to_string(period) + " " + FlagArgs(flag, list, count), block);
}

int32_t hulcGetNoPeriodicAnalogData(uint8_t flag, const uint32_t* list, uint32_t count, void** block) {
  return Get("hulcGetNoPeriodicAnalogData", "NoPeriodicAnalogData.bin", FlagArgs(flag, list, count), block);
}

int32_t hulcGetNoPeriodicCounterData(uint8_t flag, const uint32_t* list, uint32_t count, void** block) {
  return Get("hulcGetNoPeriodicCounterData", "NoPeriodicCounterData.bin", FlagArgs(flag, list, count), block);
}

int32_t hulcGetEventData(uint8_t flag, const uint32_t* list, uint32_t count, void** block) {
  return Get("hulcGetEventData", "EventData.bin", FlagArgs(flag, list, count), block);
}

int32_t hulcFreeData(void* block) {
  try {
    std::lock_guard lock(gMutex);
    if (!block) {
      Trace("hulcFreeData null = 0");
      return 0;
    }
    const auto it = gBlocks.find(block);
    // A pointer this library did not hand out is left alone.
    if (it == gBlocks.end()) {
      Trace("hulcFreeData unknown = -1");
      return -1;
    }
    Trace("hulcFreeData " + it->second + " = 0");
    std::free(block);
    gBlocks.erase(it);
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
