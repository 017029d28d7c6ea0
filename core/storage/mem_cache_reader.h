#pragma once
// The storage's binding to the memory-cache library "<program root>/Bin/libmavarcmemcache.so":
// loaded at the first request, it hands the view reads one cached data block at a time. A block
// starts with its 32-bit byte count, followed by that many bytes. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace mavArc {

class HulcMemCacheReader {
public:
  //! The library's file name in the program root's "Bin".
  static constexpr const char* LibraryFileName = "libmavarcmemcache.so";

  HulcMemCacheReader();
  //! Frees the block held and unloads the library.
  ~HulcMemCacheReader();
  HulcMemCacheReader(const HulcMemCacheReader&) = delete;
  HulcMemCacheReader& operator=(const HulcMemCacheReader&) = delete;

  //! Loads the library unless loaded: 0, or -1 when it is absent, does not load or lacks a function.
  int checkInit();
  //! The library's connect result; -1 when the library cannot be loaded.
  int connect();
  //! The library's disconnect result; 0 when the library cannot be loaded.
  int disconnect();
  //! Frees the block held, then asks for the block of a periodic archive's period (seconds);
  //! -1 on failure. Block receives the new block or null; it stays valid until the next request.
  int getPeriodicAnalogData(int32_t Period, bool Flag, const uint32_t* List, uint32_t Count, const uint8_t** Block);
  int getPeriodicCounterData(int32_t Period, bool Flag, const uint32_t* List, uint32_t Count, const uint8_t** Block);
  //! As the periodic gets, for the non-periodic kinds.
  int getEventData(bool Flag, const uint32_t* List, uint32_t Count, const uint8_t** Block);
  int getNoPeriodicAnalogData(bool Flag, const uint32_t* List, uint32_t Count, const uint8_t** Block);
  int getNoPeriodicCounterData(bool Flag, const uint32_t* List, uint32_t Count, const uint8_t** Block);
  //! Gives the block held back to the library (null when none); 0 when the library cannot be loaded.
  int freeData();
  //! Whether the library is loaded.
  bool isLoaded() const { return Library != nullptr; }
  //! The block held, or null.
  const uint8_t* lastBlock() const { return static_cast<const uint8_t*>(LastBlock); }

  //! The library's path: "<program root>/Bin/libmavarcmemcache.so"; raises when the root is not set.
  static std::string LibraryPath();
  //! Forgets that the process has reported an absent or failing library (tests).
  static void ResetReports();

private:
  struct Functions;
  // Frees the held block through the bound function.
  int32_t FreeHeld();
  template <class Call>
  int Get(Call call, const uint8_t** Block);

  void* Library = nullptr;
  void* LastBlock = nullptr;
  std::unique_ptr<Functions> Bound;
  //! The thread its storage is read on (the first that asked for the library).
  std::thread::id Owner;
};

}  // namespace mavArc
