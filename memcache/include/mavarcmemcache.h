/* The memory-cache library's functions, as the storage's cache reader binds them by name.
   A data block starts with its 32-bit byte count, followed by that many bytes. */
#ifndef MAVARCMEMCACHE_H
#define MAVARCMEMCACHE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HULC_API __attribute__((visibility("default")))

/* Called once, right after loading; the result is ignored. */
HULC_API int32_t hulcInitialization(void);
/* Called once before unloading. */
HULC_API int32_t hulcFinalization(void);
/* -1 when the cache cannot be read. */
HULC_API int32_t hulcConnect(void);
HULC_API int32_t hulcDisconnect(void);
/* -1 on failure; *block receives the new block or null. */
HULC_API int32_t hulcGetPeriodicAnalogData(int32_t period, uint8_t flag, const uint32_t* list, uint32_t count, void** block);
HULC_API int32_t hulcGetPeriodicCounterData(int32_t period, uint8_t flag, const uint32_t* list, uint32_t count, void** block);
HULC_API int32_t hulcGetNoPeriodicAnalogData(uint8_t flag, const uint32_t* list, uint32_t count, void** block);
HULC_API int32_t hulcGetNoPeriodicCounterData(uint8_t flag, const uint32_t* list, uint32_t count, void** block);
HULC_API int32_t hulcGetEventData(uint8_t flag, const uint32_t* list, uint32_t count, void** block);
/* Releases a block of a get function; null is allowed. */
HULC_API int32_t hulcFreeData(void* block);

#ifdef __cplusplus
}
#endif

#endif
