#pragma once
// The places every test program starts with (isolated_env.cpp).

namespace mavtest {

//! Puts an environment variable back to what the test program started with: the build's own
//! place for the system's places, else as it was.
void RestoreStartEnv(const char* name);

}  // namespace mavtest
