# Every compile goes through ccache when it is there (MAV_CCACHE=OFF turns it off). The cache is
# shared by every checkout of this machine: paths below the source folder are hashed relative to
# it and the build folder is not hashed, so a fresh clone in another folder hits the objects of a
# developer's build. The cache lives outside the tree (MAV_CCACHE_DIR; /var/cache/mav-ccache for
# root, ~/.cache/mav-ccache otherwise) and is bounded (MAV_CCACHE_SIZE).
option(MAV_CCACHE "Compile through ccache when it is installed" ON)
if(NOT MAV_CCACHE)
  return()
endif()
find_program(MAV_CCACHE_PROGRAM ccache)
if(NOT MAV_CCACHE_PROGRAM)
  message(STATUS "ccache not found: compiling without a cache")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE mav_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(DEFINED ENV{MAV_CCACHE_DIR})
  set(mav_ccache_default "$ENV{MAV_CCACHE_DIR}")
elseif(mav_uid STREQUAL "0")
  set(mav_ccache_default /var/cache/mav-ccache)
else()
  set(mav_ccache_default "$ENV{HOME}/.cache/mav-ccache")
endif()
set(MAV_CCACHE_DIR "${mav_ccache_default}" CACHE PATH "The compiler cache's folder")
set(MAV_CCACHE_SIZE "12G" CACHE STRING "The compiler cache's bound")
set(mav_launcher
  ${CMAKE_COMMAND} -E env
  CCACHE_DIR=${MAV_CCACHE_DIR}
  CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
  CCACHE_NOHASHDIR=true
  CCACHE_MAXSIZE=${MAV_CCACHE_SIZE}
  ${MAV_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${mav_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${mav_launcher})
message(STATUS "Compiler cache: ${MAV_CCACHE_DIR} (at most ${MAV_CCACHE_SIZE})")
