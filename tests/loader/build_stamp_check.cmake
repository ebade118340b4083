# A configure that changes only the build's date and stamp recompiles the one
# generated source that holds them, and the records show the new date.
#   cmake -DKOVRA_SOURCE=<repo> -DWORK=<folder> -DCXX=<compiler> -DGENERATOR=<g> -P build_stamp_check.cmake
file(REMOVE_RECURSE ${WORK})
set(_build ${WORK}/build)

function(_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(_out "${out}" PARENT_SCOPE)
endfunction()

function(_configure_and_build)
  _run(configure ${CMAKE_COMMAND} -S ${KOVRA_SOURCE}/tests/loader/stamp_project -B ${_build}
       -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DKOVRA_SOURCE=${KOVRA_SOURCE})
  _run(build ${CMAKE_COMMAND} --build ${_build})
  set(_built "${_out}" PARENT_SCOPE)
  _run(program ${_build}/stamp_check)
  string(REGEX MATCH "QEL Compile date: [^\\]*" date "${_out}")
  if(NOT date)
    message(FATAL_ERROR "no date record in: ${_out}")
  endif()
  set(_date "${date}" PARENT_SCOPE)
endfunction()

_configure_and_build()
set(first_date "${_date}")
# The date record counts seconds.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
_configure_and_build()

# Every compile a build tool reports names its object file.
string(REGEX MATCHALL "[^ \n\r\t/\\]+\\.cpp\\.o(bj)?" compiled "${_built}")
list(REMOVE_DUPLICATES compiled)
if(NOT compiled STREQUAL "build_stamp.cpp.o" AND NOT compiled STREQUAL "build_stamp.cpp.obj")
  message(FATAL_ERROR "the second configure recompiled [${compiled}], not only the build stamp:\n${_built}")
endif()
if(_date STREQUAL first_date)
  message(FATAL_ERROR "the records kept the first configure's date: ${_date}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "only the build stamp recompiled; ${first_date} became ${_date}")
