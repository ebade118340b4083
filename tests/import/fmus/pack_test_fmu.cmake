# Packs one test FMU: modelDescription.xml at the root, when BINARIES is
# not empty each listed binary under binaries/<PLATFORM>/, and each file of
# RESOURCES under resources/.
# In: XML, BINARIES (;-list, may be empty), PLATFORM, STAGE, OUT, RESOURCES
# (;-list, may be empty).
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
configure_file("${XML}" "${STAGE}/modelDescription.xml" COPYONLY)
set(entries modelDescription.xml)
if(BINARIES)
  file(MAKE_DIRECTORY "${STAGE}/binaries/${PLATFORM}")
  foreach(b IN LISTS BINARIES)
    file(COPY "${b}" DESTINATION "${STAGE}/binaries/${PLATFORM}")
  endforeach()
  list(APPEND entries binaries)
endif()
if(RESOURCES)
  file(MAKE_DIRECTORY "${STAGE}/resources")
  foreach(r IN LISTS RESOURCES)
    file(COPY "${r}" DESTINATION "${STAGE}/resources")
  endforeach()
  list(APPEND entries resources)
endif()
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(REMOVE "${OUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=zip ${entries}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${OUT} failed: ${rc}")
endif()
