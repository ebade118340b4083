# The slave's background solver thread.
find_package(Threads REQUIRED)

# expat: linked statically into the FMU binary so it needs nothing beside it.
if(WIN32)
  # Built from Debian's source package by scripts/windows-deps.sh; the prefix
  # comes in through KOVRA_DEPS_PREFIX (the toolchain file adds it to the root path).
  find_package(expat 2.5 CONFIG REQUIRED)
  add_library(kovra_expat INTERFACE)
  target_link_libraries(kovra_expat INTERFACE expat::expat)
else()
  find_library(KOVRA_EXPAT_STATIC NAMES libexpat.a REQUIRED)
  find_path(KOVRA_EXPAT_INCLUDE expat.h REQUIRED)
  add_library(kovra_expat INTERFACE)
  target_include_directories(kovra_expat INTERFACE ${KOVRA_EXPAT_INCLUDE})
  target_link_libraries(kovra_expat INTERFACE ${KOVRA_EXPAT_STATIC})
endif()

# Refuse an expat without the reparse-deferral fix (Debian 2.5.0-1+deb12u2 and
# later): it re-scans an unfinished token for every piece fed, so reading a
# long attribute costs time in the square of its length. The code never calls
# the switch; its presence only tells a fixed library from a stale one.
include(CheckSymbolExists)
include(CMakePushCheckState)
if(NOT KOVRA_EXPAT_REPARSE_DEFERRAL)
  unset(KOVRA_EXPAT_REPARSE_DEFERRAL CACHE)  # look again after an upgrade
endif()
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
if(WIN32)
  set(CMAKE_REQUIRED_LIBRARIES expat::expat)
  set(CMAKE_REQUIRED_DEFINITIONS -DXML_STATIC)
  get_target_property(_kovra_expat_lib expat::expat LOCATION)
else()
  set(CMAKE_REQUIRED_INCLUDES ${KOVRA_EXPAT_INCLUDE})
  set(CMAKE_REQUIRED_LIBRARIES ${KOVRA_EXPAT_STATIC})
  set(_kovra_expat_lib ${KOVRA_EXPAT_STATIC})
endif()
check_symbol_exists(XML_SetReparseDeferralEnabled expat.h KOVRA_EXPAT_REPARSE_DEFERRAL)
cmake_pop_check_state()
if(NOT KOVRA_EXPAT_REPARSE_DEFERRAL)
  if(WIN32)
    set(_hint "rebuild it from a fixed source with scripts/windows-deps.sh")
  else()
    set(_hint "upgrade libexpat1-dev and libexpat1 to 2.5.0-1+deb12u2 or later "
              "(scripts/common.sh need_fixed_expat, run by scripts/test.sh)")
  endif()
  message(FATAL_ERROR "expat lacks the reparse-deferral fix: ${_kovra_expat_lib} has no "
                      "XML_SetReparseDeferralEnabled; " ${_hint})
endif()

# dpkg keeps a package's file times, so an upgraded libexpat.a can be older
# than the binaries linked against the stale one: a stamp that changes with the
# library's content makes them link again.
file(SHA256 "${_kovra_expat_lib}" _kovra_expat_hash)
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/expat-library.sha256" CONTENT "${_kovra_expat_hash}\n")
set_property(TARGET kovra_expat APPEND PROPERTY
             INTERFACE_LINK_DEPENDS "${CMAKE_BINARY_DIR}/expat-library.sha256")

# minizip (zlib's contrib unit): static, for the plug-in's FMU unpacking and
# the tests' archive writing. Linux: Debian's libminizip-dev; Windows: built
# from Debian's zlib source by scripts/windows-deps.sh on the packaged MinGW zlib.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
find_library(KOVRA_MINIZIP_STATIC NAMES libminizip.a REQUIRED)
find_path(KOVRA_MINIZIP_INCLUDE minizip/unzip.h REQUIRED)
add_library(kovra_minizip INTERFACE)
target_include_directories(kovra_minizip INTERFACE ${KOVRA_MINIZIP_INCLUDE})
target_link_libraries(kovra_minizip INTERFACE ${KOVRA_MINIZIP_STATIC} ZLIB::ZLIB)

if(KOVRA_BUILD_TESTS)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # The sources' own warnings are not ours to fix.
    foreach(t gtest gtest_main gmock gmock_main)
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE -w)
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

# One test executable per group; ctest runs each test in a process of its own,
# which the process-wide state of the slave, loader and samples needs.
# A test that ends in GTEST_SKIP shows as skipped under ctest, not as passed.
# LABELS: ctest labels of every test of the executable ("threaded": also run
# in the ThreadSanitizer build).
# ONE_CASE_PER_PROCESS: the cases cannot share a process; run by hand, the
# program runs each selected case as a child of its own
# (tests/support/one_case_main.cpp).
function(kovra_add_gtest name)
  cmake_parse_arguments(ARG "ONE_CASE_PER_PROCESS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_ONE_CASE_PER_PROCESS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} kovra_one_case_main GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  set(_labels)
  if(ARG_LABELS)
    set(_labels LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${_labels})
endfunction()
