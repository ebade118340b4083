# Build facts for the what-string records, fixed at configure time.
#
#   kovra_build_info(<target>)
#
# adds PRIVATE compile definitions (string literals) to <target>:
#   KOVRA_BUILD_CC_OPTS   C compiler flags of this build
#   KOVRA_BUILD_CXX_OPTS  C++ compiler flags of this build
#   KOVRA_BUILD_LD_OPTS   shared-library linker flags of this build
#   KOVRA_BUILD_OS        build system name and version
#   KOVRA_BUILD_DATE      "yyyy-mm-dd hh:mm:ss" (UTC)
#   KOVRA_BUILD_STAMP     "yyyymmdd.hhmm" (UTC, the same moment)
#   KOVRA_BUILD_CHANGE    change-list id: the git short hash, or "local"
# loader/what_string.h turns them into the nine records.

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

function(kovra_build_info target)
  _kovra_build_flags(_cc C)
  _kovra_build_flags(_cxx CXX)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _cfg)
  set(_ld "${CMAKE_SHARED_LINKER_FLAGS}")
  if(_cfg)
    string(APPEND _ld " ${CMAKE_SHARED_LINKER_FLAGS_${_cfg}}")
  endif()
  string(REGEX REPLACE "[ \t]+" " " _ld "${_ld}")
  string(STRIP "${_ld}" _ld)
  target_compile_definitions(${target} PRIVATE
    "KOVRA_BUILD_CC_OPTS=\"${_cc}\""
    "KOVRA_BUILD_CXX_OPTS=\"${_cxx}\""
    "KOVRA_BUILD_LD_OPTS=\"${_ld}\""
    "KOVRA_BUILD_OS=\"${KOVRA_BUILD_OS_VALUE}\""
    "KOVRA_BUILD_DATE=\"${KOVRA_BUILD_DATE_VALUE}\""
    "KOVRA_BUILD_STAMP=\"${KOVRA_BUILD_STAMP_VALUE}\""
    "KOVRA_BUILD_CHANGE=\"${KOVRA_BUILD_CHANGE_VALUE}\"")
endfunction()
