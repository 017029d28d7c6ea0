# Fuzz targets. With Clang and MAV_LIBFUZZER=ON they are libFuzzer programs; otherwise a driver of
# ours (mav_fuzz_driver, link/fuzz/fuzz_driver.cpp) runs each over pseudo-random inputs as a test
# (label "fuzz"). The target fuzz_targets builds them all.
option(MAV_LIBFUZZER "Build the fuzz targets with libFuzzer (Clang only)" OFF)
add_custom_target(fuzz_targets)
if(MAV_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The code the targets reach is instrumented too, so that libFuzzer sees its coverage.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

function(mav_add_fuzz_target name)
  add_executable(${name} ${ARGN})
  add_dependencies(fuzz_targets ${name})
  if(MAV_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  else()
    target_link_libraries(${name} PRIVATE mav_fuzz_driver)
    add_test(NAME fuzz.${name} COMMAND ${name} -runs=20000)
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()
