/* mavArcProxy: flat C access to an archive storage for writers.
   Texts are zero-terminated Windows-1251 bytes; times are seconds since 1970 (UTC, no zone shift)
   plus milliseconds (above 999 count as 999). Handles are opaque and checked on every call: a bad,
   stale or wrong-kind handle answers -1, 0 or NULL. No C++ exception leaves these functions. */
#ifndef MAV_ARC_PROXY_H
#define MAV_ARC_PROXY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAV_ARC_PROXY_API __attribute__((visibility("default")))

/* Not an address: a number from a counter shared by storages and archives that starts at 0x5A0000
   and grows by 16, so the first handle is 0x5A0010 and a storage handle never equals an archive
   handle. */
typedef void* TmavArcStorageHandle;
/* Asking again for the same archive of a storage gives the same handle. It goes stale when that
   storage is disconnected. */
typedef void* TmavArcArchiveHandle;

/* The 16-bit quality word: 192 good, 0 bad, 0x100 alarm. */
typedef struct TmavOPCQuality {
  uint16_t Value;
} TmavOPCQuality;

/* Disconnects the current storage before opening the new one, so a failed open does not bring the
   old one back. A null alias answers -1 earlier and leaves the current storage alone. */
MAV_ARC_PROXY_API int32_t connect1(const char* AliasName);
/* Only the low byte of Flag counts: 0x100 is the same as 0. The connection test interval is set to
   0 here, so setTestConnectInterval has an effect only when called afterwards. */
MAV_ARC_PROXY_API int32_t connect2(const char* DatabasePath, int32_t Flag);
MAV_ARC_PROXY_API void setTestConnectInterval(int32_t Interval);
/* The storage and its archive handles are freed even when the last write fails. */
MAV_ARC_PROXY_API void disconnect(void);
/* Answers the parameter's id, or 0 on failure or when either text is null. */
MAV_ARC_PROXY_API int32_t addParam(const char* Code, const char* Name);
MAV_ARC_PROXY_API int32_t getParam(const char* Code);
/* Name points to the caller's buffer pointer. The buffer needs 101 bytes, since up to 100 bytes
   and a terminating zero are copied; a null at either level skips the copy. */
MAV_ARC_PROXY_API int32_t getParam2(const char* Code, char** Name);
/* TypeArc decides the kind: types 3 to 6 make a non-periodic archive, for which TypePeriod and
   Period are ignored. A type of neither kind answers NULL. */
MAV_ARC_PROXY_API TmavArcArchiveHandle addArc(int32_t TypeArc, const char* Name, int32_t PeriodStorage,
                                              int32_t TypePeriod, int32_t Period);
/* A current storage must exist, but the archive is looked up in the storage its handle came from,
   which may be another one. */
MAV_ARC_PROXY_API int32_t addPeriodicAnalogRecord(TmavArcArchiveHandle Arc, int32_t IdPar, uint32_t Time, float Value,
                                                  uint16_t Filling);
MAV_ARC_PROXY_API int32_t addPeriodicCounterRecord(TmavArcArchiveHandle Arc, int32_t IdPar, uint32_t Time,
                                                   uint32_t Value, uint16_t Filling);
/* The top two bits of Value are quality, 0x4000 alarm and 0x8000 bad, and are cut off before
   storing: 0xC001 records value 1 with both marks. PrevValue is passed on whole. */
MAV_ARC_PROXY_API int32_t addEventRecord(TmavArcArchiveHandle Arc, int32_t IdPar, uint32_t Time, uint16_t MSec,
                                         uint32_t TimeW, uint16_t MSecW, uint16_t PrevValue, uint16_t Value,
                                         uint32_t ClientId);
/* Flags uses the same two bits as an event's Value; its other bits are ignored. IdPar must be in
   the storage's loaded parameter book, otherwise the answer is -1. */
MAV_ARC_PROXY_API int32_t addNoPeriodicAnalogRecord(TmavArcArchiveHandle Arc, int32_t IdPar, uint32_t Time,
                                                    uint16_t MSec, uint32_t TimeW, uint16_t MSecW, float PrevValue,
                                                    float Value, uint16_t Flags, uint32_t ClientId);
MAV_ARC_PROXY_API int32_t addNoPeriodicCounterRecord(TmavArcArchiveHandle Arc, int32_t IdPar, uint32_t Time,
                                                     uint16_t MSec, uint32_t TimeW, uint16_t MSecW,
                                                     uint32_t PrevValue, uint32_t Value, uint16_t Flags,
                                                     uint32_t ClientId);
/* Covers periodic archives only. One failure does not stop the others from being flushed, but
   makes the answer -1. */
MAV_ARC_PROXY_API int32_t flushBuffers(void);
MAV_ARC_PROXY_API void startTransaction(void);
MAV_ARC_PROXY_API void commit(void);
MAV_ARC_PROXY_API void startTransactionArc(TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API void commitArc(TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API int32_t getTypeArc(TmavArcArchiveHandle Arc);
/* A non-periodic archive also answers -1, as it does in getCountPeriod. */
MAV_ARC_PROXY_API int32_t getTypePeriod(TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API int32_t getCountPeriod(TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API int32_t markDeleteParam(void);
/* The returned storage is not connected yet: pass it to connectEx, which opens it by the alias
   remembered here. */
MAV_ARC_PROXY_API TmavArcStorageHandle createArcAndAlias(const char* Directory, const char* AliasName);

/* A null Storage makes a new one, which is freed again if connecting fails. A given handle stays
   valid after a failure, although the answer is NULL. */
MAV_ARC_PROXY_API TmavArcStorageHandle connectEx(TmavArcStorageHandle Storage, int32_t Unused);
MAV_ARC_PROXY_API TmavArcStorageHandle connect2Ex(TmavArcStorageHandle Storage, const char* DatabasePath,
                                                  int32_t Flag);
MAV_ARC_PROXY_API void disconnectEx(TmavArcStorageHandle Storage);
MAV_ARC_PROXY_API int32_t addParamEx(TmavArcStorageHandle Storage, const char* Code, const char* Name);
MAV_ARC_PROXY_API int32_t getParamEx(TmavArcStorageHandle Storage, const char* Code);
MAV_ARC_PROXY_API int32_t getParam2Ex(TmavArcStorageHandle Storage, const char* Code, char** Name);
MAV_ARC_PROXY_API TmavArcArchiveHandle addArcEx(TmavArcStorageHandle Storage, int32_t TypeArc, const char* Name,
                                                int32_t PeriodStorage, int32_t TypePeriod, int32_t Period);
/* Unlike in the plain form, Arc must belong to Storage, and Value keeps its double precision. */
MAV_ARC_PROXY_API int32_t addPeriodicAnalogRecordEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc,
                                                    int32_t IdPar, uint32_t Time, double Value, uint16_t Filling);
MAV_ARC_PROXY_API int32_t addPeriodicCounterRecordEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc,
                                                     int32_t IdPar, uint32_t Time, uint32_t Value, uint16_t Filling);
MAV_ARC_PROXY_API int32_t addEventRecordEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc, int32_t IdPar,
                                           uint32_t Time, uint16_t MSec, uint32_t TimeW, uint16_t MSecW,
                                           uint16_t PrevValue, uint16_t Value, uint32_t ClientId);
MAV_ARC_PROXY_API int32_t addNoPeriodicAnalogRecordEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc,
                                                      int32_t IdPar, uint32_t Time, uint16_t MSec, uint32_t TimeW,
                                                      uint16_t MSecW, double PrevValue, double Value, uint16_t Flags,
                                                      uint32_t ClientId);
MAV_ARC_PROXY_API int32_t addNoPeriodicCounterRecordEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc,
                                                       int32_t IdPar, uint32_t Time, uint16_t MSec, uint32_t TimeW,
                                                       uint16_t MSecW, uint32_t PrevValue, uint32_t Value,
                                                       uint16_t Flags, uint32_t ClientId);
MAV_ARC_PROXY_API int32_t flushBuffersEx(TmavArcStorageHandle Storage);
MAV_ARC_PROXY_API void startTransactionEx(TmavArcStorageHandle Storage);
MAV_ARC_PROXY_API void commitEx(TmavArcStorageHandle Storage);
MAV_ARC_PROXY_API void startTransactionArcEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API void commitArcEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc);
/* Storage is ignored here and in the next two functions; the archive handle alone finds the
   archive. */
MAV_ARC_PROXY_API int32_t getTypeArcEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API int32_t getTypePeriodEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API int32_t getCountPeriodEx(TmavArcStorageHandle Storage, TmavArcArchiveHandle Arc);
MAV_ARC_PROXY_API int32_t markDeleteParamEx(TmavArcStorageHandle Storage);

/* The quality word's members as plain functions (C++ member name decorations are not reproduced). */
MAV_ARC_PROXY_API void TmavOPCQuality_Create(TmavOPCQuality* Self);
MAV_ARC_PROXY_API void TmavOPCQuality_CreateFromWord(TmavOPCQuality* Self, uint16_t Value);
/* Changes the word in place and returns a copy. A null Self gives a bad quality. */
MAV_ARC_PROXY_API TmavOPCQuality TmavOPCQuality_SetBitAlarmed(TmavOPCQuality* Self, int Alarmed);
/* Replaces the whole word, so an alarm mark set earlier is lost. */
MAV_ARC_PROXY_API TmavOPCQuality TmavOPCQuality_SetBad(TmavOPCQuality* Self);

#ifdef __cplusplus
}
#endif

#endif
