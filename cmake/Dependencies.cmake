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
function(kovra_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endfunction()
