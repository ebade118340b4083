option(KOVRA_BUILD_TESTS "Build the test suite" ON)
option(KOVRA_BUILD_BENCH "Build the benchmarks (bench/)" OFF)
option(KOVRA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KOVRA_TSAN "Build with ThreadSanitizer" OFF)
option(KOVRA_FUZZ "Build the libFuzzer targets (tests/fuzz/; clang, ASan + UBSan)" OFF)

set(KOVRA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wno-unused-parameter)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${KOVRA_WARNINGS}>")

if(KOVRA_SANITIZE AND KOVRA_TSAN)
  message(FATAL_ERROR "ThreadSanitizer excludes AddressSanitizer: pick one")
endif()
if(KOVRA_SANITIZE)
  set(_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
           -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
if(KOVRA_FUZZ)
  if(KOVRA_SANITIZE OR KOVRA_TSAN OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KOVRA_FUZZ needs clang and no other sanitizer option (the fuzz preset)")
  endif()
  # Everything gets coverage instrumentation; only the fuzz targets link the
  # fuzzer's main.
  set(_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
            -fno-omit-frame-pointer)
  add_compile_options(${_fuzz})
  add_link_options(-fsanitize=address,undefined)
endif()
if(KOVRA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # Windows headers: no min/max macros, no winsock 1 clash with later winsock2 users.
  add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
  # Subsystem folder names in the FMU tree.
  set(KOVRA_FMU_PLATFORM win64)
else()
  set(KOVRA_FMU_PLATFORM linux64)
endif()

# Code that lands in trusk: hidden unless marked for export (the *_export.h
# headers), inline members included, so a master that loads two FMUs built
# from this project finds in each only what its interface names.
function(kovra_hidden_by_default target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
