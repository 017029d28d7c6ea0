# MAV_SANITIZE=ON builds every target with AddressSanitizer and UndefinedBehaviorSanitizer; a fault
# stops the program. scripts/sanitize.sh builds and runs such a build; the leaks of the libraries
# we link are listed in scripts/lsan.supp.
option(MAV_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(MAV_SANITIZE)
  if(MAV_HDA_TSAN)
    message(FATAL_ERROR "MAV_SANITIZE and MAV_HDA_TSAN exclude each other")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Lightly optimized with line tables only: it builds in about half the time, and the reports
  # still name every function and line.
  add_compile_options(-O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
