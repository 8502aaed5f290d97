# Dynamic symbol table of libgsensor-vplatform.so: the platform's C symbols, the
# C calls of gsensor-vplatform.h and the C++ API of vplatform.hpp, nothing of its
# internals, and no dependency on libgsensor itself.
#   cmake -DNM=<nm> -DREADELF=<readelf> -DLIB=<libgsensor-vplatform.so> -P check_platform_symbols.cmake
cmake_minimum_required(VERSION 3.20)
foreach(var NM READELF LIB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_platform_symbols: ${var} not given")
  endif()
endforeach()

set(c_names IPMI_DoIPMICmd sdr_init sdr_init_readonly get_sensor_number
  ipmi_get_sensor_reading CSDDAttach CSDDDetach CSDDGetSensorsTobeMonitored
  CSSSDRGetAttribute CSDDGetSensorStaticInformation CSDDGetSensorDynamicInformation
  CSDDGetSensorThresholds g_StatusTable GetMemoryItems GetMemoryInfo
  GetTalmirESRCapabilities pwrcap_get_activation_status pwrcap_get_cap_bounds
  pwrcap_get_pwr_ctrl_status pwrcap_get_pwr_ctrl_data pwrcap_set_blade_config
  pwrcap_activate_limit
  gsensor_vplatform_load_builtin gsensor_vplatform_load_profile gsensor_vplatform_load_sdr_dump
  gsensor_vplatform_lan_options_init gsensor_vplatform_connect_lan gsensor_vplatform_close
  gsensor_vplatform_last_error gsensor_vplatform_message_count gsensor_vplatform_message
  gsensor_vplatform_status_text)
set(toolchain_re "^(_init|_fini|_edata|_end|__bss_start|__bss_start__|__bss_end__|_bss_end__|__end__)$")
set(sanitizer_re "^__(odr_asan|asan|ubsan|lsan|sanitizer)")
# The API's own names; the parts of the platform keep theirs inside.
set(api_re "^((typeinfo|typeinfo name|vtable) for )?vplatform::")
set(internal_re "vplatform::(detail|bmc|service|record)::")

execute_process(COMMAND ${NM} -D -C --defined-only ${LIB}
  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D -C ${LIB} failed (${rc}): ${err}")
endif()
string(REPLACE "\n" ";" lines "${text}")
set(problems "")
set(found "")
set(api_count 0)
foreach(line IN LISTS lines)
  # "ADDRESS TYPE NAME", the name demangled and possibly with blanks.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
    continue()
  endif()
  string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_1}")
  if(name MATCHES "${toolchain_re}" OR name MATCHES "${sanitizer_re}")
    continue()
  endif()
  if(name IN_LIST c_names)
    list(APPEND found ${name})
  elseif(name MATCHES "${api_re}" AND NOT name MATCHES "${internal_re}")
    math(EXPR api_count "${api_count} + 1")
  else()
    list(APPEND problems "exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS c_names)
  if(NOT name IN_LIST found)
    list(APPEND problems "not exported: ${name}")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIB} failed (${rc})")
endif()
if(dynamic MATCHES "NEEDED[^\n]*libgsensor\\.so")
  list(APPEND problems "libgsensor-vplatform needs libgsensor")
endif()

list(LENGTH found n_c)
message(STATUS "libgsensor-vplatform exports ${n_c} C symbols and ${api_count} C++ API names")
if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "dynamic symbol table of ${LIB}:\n  ${text}")
endif()
