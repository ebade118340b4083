# Packs one unit as an .fmu zip: modelDescription.xml at the root, the binary
# under binaries/<platform>/ and, when RESOURCES names a folder, its files
# under resources/. A binary of the other platform is added when OTHER names
# a folder that holds one.
# In: ID, XML, BINARY, PLATFORM, OTHER (may be empty), RESOURCES (may be
# empty), STAGE, OUT.
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/binaries/${PLATFORM}")
configure_file("${XML}" "${STAGE}/modelDescription.xml" COPYONLY)
file(COPY "${BINARY}" DESTINATION "${STAGE}/binaries/${PLATFORM}")
if(OTHER)
  foreach(pair "win64;.dll" "linux64;.so")
    list(GET pair 0 folder)
    list(GET pair 1 suffix)
    if(NOT folder STREQUAL PLATFORM AND EXISTS "${OTHER}/${ID}${suffix}")
      file(MAKE_DIRECTORY "${STAGE}/binaries/${folder}")
      file(COPY "${OTHER}/${ID}${suffix}" DESTINATION "${STAGE}/binaries/${folder}")
    endif()
  endforeach()
endif()
set(entries modelDescription.xml binaries)
if(RESOURCES)
  file(COPY "${RESOURCES}/" DESTINATION "${STAGE}/resources")
  list(APPEND entries resources)
endif()
file(REMOVE "${OUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=zip ${entries}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${OUT} failed: ${rc}")
endif()
