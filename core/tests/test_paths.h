#pragma once
// Where a test program finds its helper programs and data folders: the build's test-paths.txt
// (cmake/MavTestPaths.cmake), the nearest one above the program's own folder. The macros that
// mav_test_paths gives a target (MAV_WTELVAR, ...) call Path with their own name.

namespace mavtest {

//! The path recorded under name; ends the program with a message when the build has none.
const char* Path(const char* name);

}  // namespace mavtest
