#pragma once
// Points the process's runtime, lock and unit directories at a fresh temporary folder.
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "isolated_env.h"

class ScopedRuntimeDirs {
public:
  ScopedRuntimeDirs() {
    root = temp.path().toStdString();
    runtime = root + "/run";
    lock = root + "/lock";
    units = root + "/units";
    ::mkdir(lock.c_str(), 0755);
    ::mkdir(units.c_str(), 0755);
    ::setenv("MAV_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("MAV_LOCK_DIR", lock.c_str(), 1);
    ::setenv("MAV_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  }
  // The build's own places again, never the user's real ones.
  ~ScopedRuntimeDirs() {
    mavtest::RestoreStartEnv("MAV_RUNTIME_DIR");
    mavtest::RestoreStartEnv("MAV_LOCK_DIR");
    mavtest::RestoreStartEnv("MAV_SYSTEMD_UNIT_DIR");
  }
  ScopedRuntimeDirs(const ScopedRuntimeDirs&) = delete;
  ScopedRuntimeDirs& operator=(const ScopedRuntimeDirs&) = delete;

  QTemporaryDir temp;
  std::string root, runtime, lock, units;
};
