/* A plain C host: loads the library with dlopen and drives it as a writer program would.
   proxy_c_host <library> exports            the export list, quality words, bad handles
   proxy_c_host <library> main <dir> <alias> a storage made, filled and disconnected */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mavArcProxy.h"

static void* lib;
static int failures;

#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

static void* Sym(const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "missing export %s\n", name);
    ++failures;
  }
  return p;
}

/* Resolved through dlsym only: the host is not linked with the library. */
#define F(name) ((__typeof__(&name))Sym(#name))

static const char* const kExports[] = {
    "connect1", "connect2", "setTestConnectInterval", "disconnect", "addParam", "getParam", "getParam2", "addArc",
    "addPeriodicAnalogRecord", "addPeriodicCounterRecord", "addEventRecord", "addNoPeriodicAnalogRecord",
    "addNoPeriodicCounterRecord", "flushBuffers", "startTransaction", "commit", "startTransactionArc", "commitArc",
    "getTypeArc", "getTypePeriod", "getCountPeriod", "markDeleteParam", "createArcAndAlias", "connectEx",
    "connect2Ex", "disconnectEx", "addParamEx", "getParamEx", "getParam2Ex", "addArcEx",
    "addPeriodicAnalogRecordEx", "addPeriodicCounterRecordEx", "addEventRecordEx", "addNoPeriodicAnalogRecordEx",
    "addNoPeriodicCounterRecordEx", "flushBuffersEx", "startTransactionEx", "commitEx", "startTransactionArcEx",
    "commitArcEx", "getTypeArcEx", "getTypePeriodEx", "getCountPeriodEx", "markDeleteParamEx",
    "TmavOPCQuality_Create", "TmavOPCQuality_SetBitAlarmed", "TmavOPCQuality_SetBad",
    "TmavOPCQuality_CreateFromWord"};

static void Exports(void) {
  size_t n = sizeof kExports / sizeof kExports[0];
  CHECK(n == 48);
  for (size_t i = 0; i < n; ++i) Sym(kExports[i]);
  /* Nothing of the core leaks out. */
  CHECK(dlsym(lib, "_ZN6mavArc16TmavArcIBStorageC1Ev") == NULL);

  TmavOPCQuality q = {7}, copy;
  F(TmavOPCQuality_Create)(&q);
  CHECK(q.Value == 192);
  copy = F(TmavOPCQuality_SetBitAlarmed)(&q, 1);
  CHECK(q.Value == 0x1C0 && copy.Value == 0x1C0);
  copy = F(TmavOPCQuality_SetBitAlarmed)(&q, 0);
  CHECK(q.Value == 192 && copy.Value == 192);
  F(TmavOPCQuality_CreateFromWord)(&q, 0x1C4);
  CHECK(q.Value == 0x1C4);
  copy = F(TmavOPCQuality_SetBad)(&q);
  CHECK(q.Value == 0 && copy.Value == 0);

  /* Without a current storage, and with handles that were never made. */
  void* bogus = (void*)(uintptr_t)0x1234;
  char buffer[128] = "x";
  char* name = buffer;
  F(disconnect)();
  F(startTransaction)();
  F(commit)();
  F(setTestConnectInterval)(0);
  CHECK(F(addParam)("P1", "x") == 0);
  CHECK(F(getParam)("P1") == 0);
  CHECK(F(getParam2)("P1", &name) == 0 && buffer[0] == 'x');
  CHECK(F(addArc)(1, "", 10, 2, 1) == NULL);
  CHECK(F(addPeriodicAnalogRecord)(bogus, 1, 1718013600u, 1.0f, 0) == -1);
  CHECK(F(addPeriodicCounterRecord)(bogus, 1, 1718013600u, 1, 0) == -1);
  CHECK(F(addEventRecord)(bogus, 1, 1718013600u, 0, 1718013600u, 0, 0, 1, 0) == -1);
  CHECK(F(addNoPeriodicAnalogRecord)(bogus, 1, 1718013600u, 0, 1718013600u, 0, 0, 1, 0, 0) == -1);
  CHECK(F(addNoPeriodicCounterRecord)(bogus, 1, 1718013600u, 0, 1718013600u, 0, 0, 1, 0, 0) == -1);
  CHECK(F(flushBuffers)() == -1);
  CHECK(F(markDeleteParam)() == -1);
  F(startTransactionArc)(bogus);
  F(commitArc)(bogus);
  CHECK(F(getTypeArc)(bogus) == -1 && F(getTypeArc)(NULL) == -1);
  CHECK(F(getTypePeriod)(bogus) == -1 && F(getCountPeriod)(bogus) == -1);
  CHECK(F(connectEx)(bogus, 0) == NULL);
  CHECK(F(addParamEx)(bogus, "P1", "x") == 0 && F(addParamEx)(NULL, "P1", "x") == 0);
  CHECK(F(getParamEx)(bogus, "P1") == 0);
  CHECK(F(addArcEx)(bogus, 3, "", 10, 0, 0) == NULL);
  CHECK(F(addEventRecordEx)(NULL, bogus, 1, 1718013600u, 0, 1718013600u, 0, 0, 1, 0) == -1);
  CHECK(F(flushBuffersEx)(bogus) == -1);
  CHECK(F(markDeleteParamEx)(NULL) == -1);
  F(disconnectEx)(bogus);
  F(startTransactionArcEx)(NULL, bogus);
  CHECK(F(getTypeArcEx)(NULL, bogus) == -1);
  /* A storage that names neither an alias nor a path does not open, and nothing is left. */
  CHECK(F(connectEx)(NULL, 0) == NULL);
  CHECK(F(createArcAndAlias)(NULL, NULL) == NULL);
}

/* "Давление" in Windows-1251. */
static const char kName[] = "\xc4\xe0\xe2\xeb\xe5\xed\xe8\xe5 \xb9" "1";

static void Main(const char* dir, const char* alias) {
  const uint32_t t0 = 1718008215u; /* 2024-06-10 08:30:15 UTC */
  void* s = F(createArcAndAlias)(dir, alias);
  CHECK(s != NULL);
  if (!s) return;
  CHECK(F(connectEx)(s, 0) == s);

  int32_t id = F(addParamEx)(s, "P1", kName);
  CHECK(id > 0);
  CHECK(F(addParamEx)(s, "P1", kName) == id);
  int32_t id2 = F(addParamEx)(s, "P2", "Level");
  CHECK(id2 > 0 && id2 != id);
  char buffer[128];
  char* name = buffer;
  memset(buffer, '#', sizeof buffer);
  CHECK(F(getParam2Ex)(s, "P1", &name) == id);
  CHECK(strcmp(buffer, kName) == 0);
  CHECK(F(getParamEx)(s, "P2") == id2);
  CHECK(F(getParamEx)(s, "missing") == 0);
  char* none = NULL;
  CHECK(F(getParam2Ex)(s, "P1", NULL) == id);
  CHECK(F(getParam2Ex)(s, "P1", &none) == id && none == NULL);

  /* Archives: periodic analog of one minute, events, non-periodic analog and counter. */
  void* pa = F(addArcEx)(s, 1, "", 10, 2, 1);
  void* ev = F(addArcEx)(s, 3, "", 10, 0, 0);
  void* na = F(addArcEx)(s, 4, "", 10, 0, 0);
  void* nc = F(addArcEx)(s, 5, "", 10, 0, 0);
  CHECK(pa && ev && na && nc);
  CHECK(F(addArcEx)(s, 1, "", 10, 2, 1) == pa);
  CHECK(F(addArcEx)(s, 0, "", 10, 0, 0) == NULL && F(addArcEx)(s, 7, "", 10, 0, 0) == NULL);
  CHECK(F(getTypeArcEx)(s, pa) == 1 && F(getTypeArcEx)(s, ev) == 3 && F(getTypeArcEx)(s, nc) == 5);
  CHECK(F(getTypePeriodEx)(s, pa) == 2 && F(getCountPeriodEx)(s, pa) == 1);
  CHECK(F(getTypePeriodEx)(s, ev) == -1);

  /* Periodic values: one a minute for the hour from 10:00, none off the minute. */
  for (uint32_t i = 0; i < 60; ++i)
    CHECK(F(addPeriodicAnalogRecordEx)(s, pa, id, 1718013600u + 60 * i, 100.0 + i, 0) == 0);
  CHECK(F(addPeriodicAnalogRecordEx)(s, pa, id, 1718013630u, 1.0, 0) == -1);
  /* Wrong kind of archive. */
  CHECK(F(addPeriodicAnalogRecordEx)(s, ev, id, 1718013600u, 1.0, 0) == -1);
  CHECK(F(addEventRecordEx)(s, pa, id, t0, 0, t0, 0, 0, 1, 0) == -1);
  CHECK(F(addPeriodicAnalogRecordEx)(NULL, pa, id, 1718013600u, 1.0, 0) == -1);

  /* Events: bits 14 and 15 become the quality; milliseconds above 999 count as 999. */
  CHECK(F(addEventRecordEx)(s, ev, id, t0, 250, t0 + 1, 0, 1, 0xC005, 11) == 0);
  CHECK(F(addEventRecordEx)(s, ev, id, t0 + 1, 1500, t0 + 2, 0, 2, 0x4005, 12) == 0);
  CHECK(F(addEventRecordEx)(s, ev, id2, t0 + 2, 0, t0 + 3, 0, 3, 7, 13) == 0);
  CHECK(F(addNoPeriodicAnalogRecordEx)(s, na, id, t0, 0, t0, 0, -1.5, 2.25, 0x4000, 21) == 0);
  CHECK(F(addNoPeriodicCounterRecordEx)(s, nc, id, t0, 0, t0, 0, 7, 4000000000u, 0x8000, 31) == 0);
  CHECK(F(flushBuffersEx)(s) == 0);
  F(commitArcEx)(s, pa);

  F(disconnectEx)(s);
  /* Every handle of the storage is gone. */
  CHECK(F(addParamEx)(s, "P3", "x") == 0);
  CHECK(F(getTypeArcEx)(s, pa) == -1);
  CHECK(F(addEventRecordEx)(s, ev, id, t0, 0, t0, 0, 0, 1, 0) == -1);

  /* The current storage by alias, through the plain family: float values. */
  CHECK(F(connect1)(alias) == 0);
  CHECK(F(getParam)("P1") == id);
  void* pa2 = F(addArc)(1, "", 10, 2, 1);
  void* na2 = F(addArc)(4, "", 10, 0, 0);
  CHECK(pa2 && na2 && pa2 != pa);
  CHECK(F(addPeriodicAnalogRecord)(pa2, id2, 1718013600u, 0.5f, 0) == 0);
  CHECK(F(addNoPeriodicAnalogRecord)(na2, id2, t0, 0, t0, 0, 0.5f, 1.5f, 0, 22) == 0);
  F(startTransaction)();
  F(commit)();
  CHECK(F(flushBuffers)() == 0);
  /* A second connect frees the first current storage and its handles. */
  CHECK(F(connect1)(alias) == 0);
  CHECK(F(getTypeArc)(pa2) == -1);
  F(disconnect)();
  CHECK(F(getParam)("P1") == 0);

  /* By the storage's folder; the parameters of the task marked deleted. */
  CHECK(F(connect2)(dir, 0) == 0);
  CHECK(F(getParam)("P2") == id2);
  CHECK(F(markDeleteParam)() == 0);
  F(disconnect)();
  CHECK(F(connect2)("/nonexistent/folder", 1) == -1);
  CHECK(F(getParam)("P1") == 0);
  F(disconnect)();
  printf("PAR %d %d\n", id, id2);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  if (strcmp(argv[2], "exports") == 0) {
    Exports();
  } else if (strcmp(argv[2], "main") == 0 && argc == 5) {
    Main(argv[3], argv[4]);
  } else {
    return 2;
  }
  fflush(stdout);
  if (failures) fprintf(stderr, "%d failed checks\n", failures);
  return failures ? 1 : 0;
}
