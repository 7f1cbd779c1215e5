# cmake -DTOOL=... -DPLIST=... -DIN=... -DOUT=... -P desktop_entry.cmake
execute_process(COMMAND ${TOOL} ${PLIST} OUTPUT_VARIABLE KELVORA_DISPLAY_NAME
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not read the display name from ${PLIST}")
endif()
configure_file(${IN} ${OUT} @ONLY)
