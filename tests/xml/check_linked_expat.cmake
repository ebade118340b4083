# Whether the expat linked into a built library has the reparse-deferral fix:
# without it, reading a long attribute costs time in the square of its length
# (bench/sax_bench.cpp). The library never calls the switch; its presence in
# the static symbol table tells the fixed code from the stale one.
#   cmake -DLIBRARY=<trusk.so|trusk.dll> -DNM=<nm> -P check_linked_expat.cmake
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${LIBRARY}: ${err}")
endif()
if(NOT symbols MATCHES "(^|\n)[0-9a-fA-F]+ [TtDdBb] XML_ParserCreate\n")
  message(FATAL_ERROR "${LIBRARY} carries no expat")
endif()
if(NOT symbols MATCHES "(^|\n)[0-9a-fA-F]+ [Tt] XML_SetReparseDeferralEnabled\n")
  message(FATAL_ERROR "${LIBRARY} is linked with an expat that lacks the reparse-deferral fix "
                      "(2.5.0-1+deb12u2 or later); upgrade it and build again")
endif()
message(STATUS "${LIBRARY}: expat with the reparse-deferral fix")
