# Build facts for the what-string records, fixed at configure time.
#
#   kovra_build_info(<target>)
#
# compiles the one generated source that holds them (build_stamp.cpp in the
# build tree) into <target>: once per deliverable (the loader unit for trusk,
# the plug-in core for olvane); every other unit reads them from there
# (loader/what_string.h), so a new configure recompiles that source only.
# The records it defines:
#   cc / c++ / ld opts  compiler and shared-library linker flags of this build
#   Compile os          build system name and version
#   Compile date        "yyyy-mm-dd hh:mm:ss" (UTC)
#   Compile ver         "yyyymmdd.hhmm" (UTC, the same moment)
#   Release ver         the release text and the change-list id (the git
#                       short hash, or "local")

string(TIMESTAMP KOVRA_BUILD_DATE_VALUE "%Y-%m-%d %H:%M:%S" UTC)
string(REGEX REPLACE "^([0-9]+)-([0-9]+)-([0-9]+) ([0-9]+):([0-9]+):.*$" "\\1\\2\\3.\\4\\5"
       KOVRA_BUILD_STAMP_VALUE "${KOVRA_BUILD_DATE_VALUE}")

set(KOVRA_BUILD_CHANGE_VALUE local)
find_program(KOVRA_GIT_EXECUTABLE git)
if(KOVRA_GIT_EXECUTABLE)
  execute_process(COMMAND ${KOVRA_GIT_EXECUTABLE} rev-parse --short HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _kovra_change RESULT_VARIABLE _kovra_rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_kovra_rc EQUAL 0 AND _kovra_change)
    set(KOVRA_BUILD_CHANGE_VALUE ${_kovra_change})
  endif()
endif()

set(KOVRA_BUILD_OS_VALUE "${CMAKE_HOST_SYSTEM_NAME} ${CMAKE_HOST_SYSTEM_VERSION}")
if(CMAKE_CROSSCOMPILING)
  string(APPEND KOVRA_BUILD_OS_VALUE " (for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR})")
endif()

# Flags of one language: the toolchain's, the build type's and the project's
# own options (ProjectOptions.cmake), blanks collapsed, quotes dropped.
function(_kovra_build_flags out lang)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _cfg)
  set(_flags "${CMAKE_${lang}_FLAGS}")
  if(_cfg)
    string(APPEND _flags " ${CMAKE_${lang}_FLAGS_${_cfg}}")
  endif()
  if(NOT lang STREQUAL "SHARED_LINKER" AND KOVRA_WARNINGS)
    list(JOIN KOVRA_WARNINGS " " _w)
    string(APPEND _flags " ${_w}")
  endif()
  if(KOVRA_SANITIZE AND _san)
    list(JOIN _san " " _s)
    string(APPEND _flags " ${_s}")
  endif()
  if(KOVRA_TSAN)
    string(APPEND _flags " -fsanitize=thread")
  endif()
  string(REPLACE "\"" "" _flags "${_flags}")
  string(REPLACE "\\" "/" _flags "${_flags}")
  string(REGEX REPLACE "[ \t]+" " " _flags "${_flags}")
  string(STRIP "${_flags}" _flags)
  set(${out} "${_flags}" PARENT_SCOPE)
endfunction()

# Written at the first call, when the project's options are known.
function(_kovra_write_build_stamp out)
  _kovra_build_flags(KOVRA_BUILD_CC_OPTS C)
  _kovra_build_flags(KOVRA_BUILD_CXX_OPTS CXX)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _cfg)
  set(_ld "${CMAKE_SHARED_LINKER_FLAGS}")
  if(_cfg)
    string(APPEND _ld " ${CMAKE_SHARED_LINKER_FLAGS_${_cfg}}")
  endif()
  string(REPLACE "\"" "" _ld "${_ld}")
  string(REPLACE "\\" "/" _ld "${_ld}")
  string(REGEX REPLACE "[ \t]+" " " _ld "${_ld}")
  string(STRIP "${_ld}" KOVRA_BUILD_LD_OPTS)
  set(KOVRA_BUILD_OS "${KOVRA_BUILD_OS_VALUE}")
  set(KOVRA_BUILD_DATE "${KOVRA_BUILD_DATE_VALUE}")
  set(KOVRA_BUILD_STAMP "${KOVRA_BUILD_STAMP_VALUE}")
  set(KOVRA_BUILD_CHANGE "${KOVRA_BUILD_CHANGE_VALUE}")
  # Rewritten only when a value changed.
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT [=[
// Generated at configure time by cmake/BuildInfo.cmake: the facts of this
// build, the only source that changes at every configure.
#include "what_string.h"

namespace whatstr {

extern const char kCcOptsRecord[] = WHATSTR_RECORD("cc      opts:", "(@KOVRA_BUILD_CC_OPTS@)");
extern const char kCxxOptsRecord[] = WHATSTR_RECORD("c++     opts:", "(@KOVRA_BUILD_CXX_OPTS@)");
extern const char kLdOptsRecord[] = WHATSTR_RECORD("ld      opts:", "(@KOVRA_BUILD_LD_OPTS@)");
extern const char kOsRecord[] = WHATSTR_RECORD("Compile   os:", "@KOVRA_BUILD_OS@");
extern const char kDateRecord[] = WHATSTR_RECORD("Compile date:", "@KOVRA_BUILD_DATE@");
extern const char kStampRecord[] = WHATSTR_RECORD("Compile  ver:", "@KOVRA_BUILD_STAMP@");
#define KOVRA_RELEASE_TEXT KOVRA_RELEASE_BASE "-" "@KOVRA_BUILD_CHANGE@"
extern const char kReleaseRecord[] = WHATSTR_RECORD("Release  ver:", KOVRA_RELEASE_TEXT);
extern const char kReleaseVersion[] = KOVRA_RELEASE_TEXT;

}  // namespace whatstr
]=])
endfunction()

set(KOVRA_BUILD_STAMP_SOURCE ${PROJECT_BINARY_DIR}/generated/build_stamp.cpp)

function(kovra_build_info target)
  get_property(_written GLOBAL PROPERTY KOVRA_BUILD_STAMP_WRITTEN)
  if(NOT _written)
    _kovra_write_build_stamp(${KOVRA_BUILD_STAMP_SOURCE})
    set_property(GLOBAL PROPERTY KOVRA_BUILD_STAMP_WRITTEN TRUE)
  endif()
  target_sources(${target} PRIVATE ${KOVRA_BUILD_STAMP_SOURCE})
endfunction()
