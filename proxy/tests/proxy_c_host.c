/* A plain C host: loads the library with dlopen and drives it as a writer program would.
   proxy_c_host <library> exports            the export list, quality words, bad handles
   proxy_c_host <library> main <dir> <alias> a storage made, filled and disconnected
   proxy_c_host <library> refuse <dir> <alias> <other dir> bad input, nothing stored for it
   proxy_c_host <library> leave <how> <dir> <alias> values left in the buffers; the host returns
                                             from main, calls exit or unloads the library (and
                                             loads it again to write a third parameter)
   proxy_c_host <library> resend <alias> <count> values written one by one; one refused is sent
                                             again after a new connection, as a careful writer does
   proxy_c_host <library> path <path> <n>    value n into the storage of a database path ("host:folder",
                                             "host/port:folder" or a folder); exit 3 when it does not
                                             connect
   proxy_c_host <library> made <path> <alias> <n>  a storage made at a database path with its alias,
                                             value n written through the alias
   proxy_c_host <library> cut <how> <alias>  periodic values, the first ten saved; after a line on its
                                             input (the server cut meanwhile) more held in the buffer;
                                             then it disconnects, returns without disconnecting, or
                                             goes on writing or calling nothing until a signal */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mavArcProxy.h"

static const char* libPath;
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

/* Each refusal stores nothing; the good records around them are stored. */
static void Refuse(const char* dir, const char* alias, const char* other) {
  const uint32_t t0 = 1718008215u; /* 2024-06-10 08:30:15 UTC */
  const uint32_t late = 4294967295u; /* 2106-02-07: its table name would read back as 2006 */
  char bad[64];
  snprintf(bad, sizeof bad, "%s\\x", alias);
  /* Refused aliases make no folder and no database. */
  CHECK(F(createArcAndAlias)(other, bad) == NULL);
  CHECK(F(createArcAndAlias)(other, "") == NULL);
  CHECK(F(createArcAndAlias)(other, NULL) == NULL);
  CHECK(F(createArcAndAlias)(NULL, alias) == NULL);
  void* s = F(createArcAndAlias)(dir, alias);
  CHECK(s != NULL);
  if (!s) return;
  /* The alias is taken now. */
  CHECK(F(createArcAndAlias)(other, alias) == NULL);
  CHECK(F(connectEx)(s, 0) == s);
  void* s2 = F(connect2Ex)(NULL, dir, 0);
  CHECK(s2 != NULL && s2 != s);
  CHECK(F(connect2Ex)(NULL, NULL, 0) == NULL);

  CHECK(F(addParamEx)(s, NULL, "x") == 0 && F(addParamEx)(s, "P9", NULL) == 0);
  CHECK(F(getParamEx)(s, NULL) == 0);
  int32_t id = F(addParamEx)(s, "P1", "One");
  CHECK(id > 0);
  void* pa = F(addArcEx)(s, 1, "", 10, 2, 1);
  void* ev = F(addArcEx)(s, 3, "", 10, 0, 0);
  void* na = F(addArcEx)(s, 4, "", 10, 0, 0);
  void* nc = F(addArcEx)(s, 5, "", 10, 0, 0);
  CHECK(pa && ev && na && nc);

  /* Archives of one storage handle are not written through another. */
  CHECK(F(addEventRecordEx)(s2, ev, id, t0, 0, t0, 0, 0, 1, 0) == -1);
  CHECK(F(addNoPeriodicAnalogRecordEx)(s2, na, id, t0, 0, t0, 0, 0, 1, 0, 0) == -1);
  CHECK(F(addNoPeriodicCounterRecordEx)(s2, nc, id, t0, 0, t0, 0, 0, 1, 0, 0) == -1);
  CHECK(F(addPeriodicAnalogRecordEx)(s2, pa, id, 1718013600u, 1.0, 0) == -1);
  CHECK(F(addPeriodicCounterRecordEx)(s2, pa, id, 1718013600u, 1, 0) == -1);

  /* Parameters the storage does not have. */
  const int32_t unknown[] = {0, -5, 999999};
  for (int i = 0; i < 3; ++i) {
    CHECK(F(addEventRecordEx)(s, ev, unknown[i], t0, 0, t0, 0, 0, 1, 0) == -1);
    CHECK(F(addNoPeriodicAnalogRecordEx)(s, na, unknown[i], t0, 0, t0, 0, 0, 1, 0, 0) == -1);
    CHECK(F(addNoPeriodicCounterRecordEx)(s, nc, unknown[i], t0, 0, t0, 0, 0, 1, 0, 0) == -1);
    CHECK(F(addPeriodicAnalogRecordEx)(s, pa, unknown[i], 1718013600u, 1.0, 0) == -1);
  }

  /* No finite number. */
  CHECK(F(addNoPeriodicAnalogRecordEx)(s, na, id, t0, 0, t0, 0, 0, NAN, 0, 0) == -1);
  CHECK(F(addNoPeriodicAnalogRecordEx)(s, na, id, t0, 0, t0, 0, INFINITY, 1, 0, 0) == -1);
  CHECK(F(addNoPeriodicAnalogRecordEx)(s, na, id, t0, 0, t0, 0, 0, -INFINITY, 0, 0) == -1);
  CHECK(F(addPeriodicAnalogRecordEx)(s, pa, id, 1718013600u, NAN, 0) == -1);
  CHECK(F(addPeriodicAnalogRecordEx)(s, pa, id, 1718013660u, INFINITY, 0) == -1);

  /* Times no day table can name. */
  CHECK(F(addEventRecordEx)(s, ev, id, late, 0, t0, 0, 0, 1, 0) == -1);
  CHECK(F(addEventRecordEx)(s, ev, id, 0, 0, t0, 0, 0, 1, 0) == -1);
  CHECK(F(addNoPeriodicAnalogRecordEx)(s, na, id, late, 0, t0, 0, 0, 1, 0, 0) == -1);
  CHECK(F(addNoPeriodicCounterRecordEx)(s, nc, id, late, 0, t0, 0, 0, 1, 0, 0) == -1);
  CHECK(F(addPeriodicAnalogRecordEx)(s, pa, id, late - 15u, 1.0, 0) == -1);

  /* The good ones. */
  CHECK(F(addEventRecordEx)(s, ev, id, t0, 0, t0, 0, 0, 1, 41) == 0);
  CHECK(F(addNoPeriodicAnalogRecordEx)(s, na, id, t0, 0, t0, 0, 0.5, 1.5, 0, 42) == 0);
  CHECK(F(addNoPeriodicCounterRecordEx)(s, nc, id, t0, 0, t0, 0, 1, 2, 0, 43) == 0);
  CHECK(F(addPeriodicAnalogRecordEx)(s, pa, id, 1718013600u, 7.0, 0) == 0);
  CHECK(F(flushBuffersEx)(s) == 0);
  F(disconnectEx)(s2);
  F(disconnectEx)(s);
  printf("PAR %d\n", id);
}

/* Values of two storages, the current one and a handle, wait in the periodic buffers. */
static void Leave(const char* how, const char* dir, const char* alias) {
  const uint32_t hour = 1718013600u; /* 2024-06-10 10:00:00 UTC */
  void* s = F(createArcAndAlias)(dir, alias);
  CHECK(s != NULL);
  if (!s) return;
  CHECK(F(connectEx)(s, 0) == s);
  int32_t id = F(addParamEx)(s, "P1", "One");
  void* pa = F(addArcEx)(s, 1, "", 10, 2, 1);
  CHECK(id > 0 && pa);
  for (uint32_t i = 0; i < 30; ++i) CHECK(F(addPeriodicAnalogRecordEx)(s, pa, id, hour + 60 * i, 10.0 + i, 0) == 0);

  CHECK(F(connect1)(alias) == 0);
  int32_t id2 = F(addParam)("P2", "Two");
  void* pa2 = F(addArc)(1, "", 10, 2, 1);
  CHECK(id2 > 0 && pa2);
  for (uint32_t i = 0; i < 30; ++i) CHECK(F(addPeriodicAnalogRecord)(pa2, id2, hour + 60 * i, 50.0f + i, 0) == 0);
  printf("PAR %d %d\n", id, id2);
  fflush(stdout);
  if (strcmp(how, "exit") == 0) exit(failures ? 1 : 0);
  if (strcmp(how, "unload") == 0) {
    CHECK(dlclose(lib) == 0);
    /* Really gone, and loaded again it makes all it needs anew: a third parameter's values. */
    CHECK(dlopen(libPath, RTLD_NOW | RTLD_NOLOAD) == NULL);
    lib = dlopen(libPath, RTLD_NOW | RTLD_LOCAL);
    CHECK(lib != NULL);
    if (!lib) return;
    CHECK(F(connect1)(alias) == 0);
    int32_t id3 = F(addParam)("P3", "Three");
    void* pa3 = F(addArc)(1, "", 10, 2, 1);
    CHECK(id3 > 0 && pa3);
    for (uint32_t i = 0; i < 30; ++i) CHECK(F(addPeriodicAnalogRecord)(pa3, id3, hour + 60 * i, 90.0f + i, 0) == 0);
    F(disconnect)();
    printf("AGAIN %d\n", id3);
    CHECK(dlclose(lib) == 0);
  }
}

/* Non-periodic analog values 1..count of parameter P1 (value n at second n of 2024-04-09 UTC). A
   refused value is sent again after a new connection, until it is taken. */
static void Resend(const char* alias, int count) {
  const uint32_t t0 = 1712620800u;
  int refusals = 0;
  void* arc = NULL;
  int32_t id = 0;
  for (int n = 1; n <= count && refusals < 1000;) {
    if (!arc) {
      F(disconnect)();
      if (F(connect1)(alias) == 0) {
        id = F(addParam)("P1", kName);
        arc = F(addArc)(4, "", 10, 0, 0);
      }
      if (!arc || id <= 0) {
        arc = NULL;
        ++refusals;
        continue;
      }
    }
    if (F(addNoPeriodicAnalogRecord)(arc, id, t0 + (uint32_t)n, 0, t0 + (uint32_t)n, 0, 0.0f, (float)n, 0, 0) == 0) {
      ++n;
    } else {
      ++refusals;
      arc = NULL;
    }
  }
  F(disconnect)();
  CHECK(refusals < 1000);
  printf("refused %d\n", refusals);
}

/* Non-periodic analog value n of parameter P1, at second n of 2024-04-09 UTC. */
static void WriteOne(void* s, int n) {
  const uint32_t t0 = 1712620800u;
  int32_t id = F(addParamEx)(s, "P1", kName);
  void* arc = F(addArcEx)(s, 4, "", 10, 0, 0);
  CHECK(id > 0 && arc != NULL);
  CHECK(F(addNoPeriodicAnalogRecordEx)(s, arc, id, t0 + (uint32_t)n, 0, t0 + (uint32_t)n, 0, 0.0, (double)n, 0, 0) ==
        0);
  CHECK(F(flushBuffersEx)(s) == 0);
}

static int Path(const char* path, int n) {
  void* s = F(connect2Ex)(NULL, path, 0);
  if (!s) return 3;
  /* The handle connects again by its path. */
  CHECK(F(connectEx)(s, 0) == s);
  WriteOne(s, n);
  F(disconnectEx)(s);
  return 0;
}

static void Made(const char* path, const char* alias, int n) {
  void* s = F(createArcAndAlias)(path, alias);
  CHECK(s != NULL);
  if (!s) return;
  CHECK(F(connectEx)(s, 0) == s);
  WriteOne(s, n);
  F(disconnectEx)(s);
}

/* Periodic values of parameter P1 by minute of 2024-06-10 from 10:00 (minute i, value 10 + i). The
   first ten are saved, then "ready <parameter>"; after a line on its input twenty more, each answered 0 counted
   in a line "held <n>". Then: "disconnect" disconnects and returns, "return" returns without
   disconnecting, "writing" writes a value every 20 ms and "idle" calls nothing, both until a signal
   ends the process. */
static void Cut(const char* how, const char* alias) {
  const uint32_t hour = 1718013600u;
  CHECK(F(connect1)(alias) == 0);
  int32_t id = F(addParam)("P1", "One");
  void* pa = F(addArc)(1, "", 10, 2, 1);
  CHECK(id > 0 && pa != NULL);
  if (id <= 0 || !pa) return;
  uint32_t i = 0;
  for (; i < 10; ++i) CHECK(F(addPeriodicAnalogRecord)(pa, id, hour + 60 * i, 10.0f + (float)i, 0) == 0);
  CHECK(F(flushBuffers)() == 0);
  printf("ready %d\n", id);
  fflush(stdout);
  char line[16];
  if (!fgets(line, sizeof line, stdin)) return;
  int held = 0;
  for (; i < 30 || strcmp(how, "writing") == 0; ++i) {
    if (i < 1440 && F(addPeriodicAnalogRecord)(pa, id, hour + 60 * i, 10.0f + (float)i, 0) == 0) {
      printf("held %d\n", ++held);
      fflush(stdout);
    }
    if (i >= 30) usleep(20000);
  }
  if (strcmp(how, "disconnect") == 0) F(disconnect)();
  while (strcmp(how, "idle") == 0) pause();
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  libPath = argv[1];
  lib = dlopen(libPath, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  if (strcmp(argv[2], "exports") == 0) {
    Exports();
  } else if (strcmp(argv[2], "main") == 0 && argc == 5) {
    Main(argv[3], argv[4]);
  } else if (strcmp(argv[2], "refuse") == 0 && argc == 6) {
    Refuse(argv[3], argv[4], argv[5]);
  } else if (strcmp(argv[2], "leave") == 0 && argc == 6) {
    Leave(argv[3], argv[4], argv[5]);
  } else if (strcmp(argv[2], "resend") == 0 && argc == 5) {
    Resend(argv[3], atoi(argv[4]));
  } else if (strcmp(argv[2], "path") == 0 && argc == 5) {
    if (Path(argv[3], atoi(argv[4])) != 0) return 3;
  } else if (strcmp(argv[2], "cut") == 0 && argc == 5) {
    Cut(argv[3], argv[4]);
  } else if (strcmp(argv[2], "made") == 0 && argc == 6) {
    Made(argv[3], argv[4], atoi(argv[5]));
  } else {
    return 2;
  }
  fflush(stdout);
  if (failures) fprintf(stderr, "%d failed checks\n", failures);
  return failures ? 1 : 0;
}
