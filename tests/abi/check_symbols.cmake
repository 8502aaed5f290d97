# Dynamic symbol table of libgsensor.so against the list of names it exports.
#   cmake -DNM=<nm> -DLIB=<libgsensor.so> -DLIST=<exported_symbols.txt> -P check_symbols.cmake
# Fails when the library exports a name outside the list or a C++ (mangled) name,
# misses a name of a family marked built, or defines a platform symbol itself.
cmake_minimum_required(VERSION 3.20)
foreach(var NM LIB LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols: ${var} not given")
  endif()
endforeach()

# Symbols of the toolchain and the sanitizer runtimes, never ours.
set(toolchain_re "^(_init|_fini|_edata|_end|__bss_start|__bss_start__|__bss_end__|_bss_end__|__end__)$")
set(sanitizer_re "^__(odr_asan|asan|ubsan|lsan|tsan|sanitizer|sancov|start___sancov|stop___sancov)")
# Platform symbols: the platform library supplies them, libgsensor only calls them.
set(platform_names IPMI_DoIPMICmd sdr_init sdr_init_readonly get_sensor_number
  ipmi_get_sensor_reading CSDDAttach CSDDDetach CSDDGetSensorsTobeMonitored
  CSSSDRGetAttribute CSDDGetSensorStaticInformation CSDDGetSensorDynamicInformation
  CSDDGetSensorThresholds g_StatusTable GetMemoryItems GetMemoryInfo
  GetTalmirESRCapabilities)
set(platform_re "^pwrcap_")

function(dynamic_names out)
  execute_process(COMMAND ${NM} -D ${ARGN} ${LIB}
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${ARGN} ${LIB} failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^.*[ \t]" "" name "${line}")  # last field
    string(REGEX REPLACE "@.*$" "" name "${name}")     # symbol version
    if(name MATCHES "${toolchain_re}" OR name MATCHES "${sanitizer_re}")
      continue()
    endif()
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

dynamic_names(defined --defined-only)
dynamic_names(undefined --undefined-only)

# The list: "family <name> built|pending" lines and "<symbol> <family>" lines.
file(STRINGS ${LIST} list_lines)
set(allowed "")
set(built_families "")
set(known_families "")
foreach(line IN LISTS list_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^family[ \t]+([A-Za-z0-9_]+)[ \t]+(built|pending)$")
    list(APPEND known_families ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2 STREQUAL "built")
      list(APPEND built_families ${CMAKE_MATCH_1})
    endif()
  elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([A-Za-z0-9_]+)$")
    list(APPEND allowed ${CMAKE_MATCH_1})
    set(family_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  else()
    message(FATAL_ERROR "${LIST}: cannot read line '${line}'")
  endif()
endforeach()

set(problems "")
foreach(name IN LISTS allowed)
  if(NOT "${family_of_${name}}" IN_LIST known_families)
    list(APPEND problems "${LIST}: ${name} names unknown family '${family_of_${name}}'")
  endif()
endforeach()

set(missing "")
foreach(name IN LISTS defined)
  if(name MATCHES "^_Z")
    list(APPEND problems "C++ symbol exported: ${name}")
  elseif(name IN_LIST platform_names OR name MATCHES "${platform_re}")
    list(APPEND problems "platform symbol defined in libgsensor: ${name}")
  elseif(NOT name IN_LIST allowed)
    list(APPEND problems "exported but not in the list: ${name}")
  endif()
endforeach()
foreach(name IN LISTS allowed)
  if("${family_of_${name}}" IN_LIST built_families AND NOT name IN_LIST defined)
    list(APPEND problems "not exported (family ${family_of_${name}}): ${name}")
  endif()
endforeach()

set(platform_used "")
foreach(name IN LISTS undefined)
  if(name IN_LIST platform_names OR name MATCHES "${platform_re}")
    list(APPEND platform_used ${name})
  endif()
endforeach()
list(LENGTH defined n_defined)
list(LENGTH allowed n_allowed)
list(SORT platform_used)
message(STATUS "libgsensor exports ${n_defined} of ${n_allowed} listed names; "
  "families built: ${built_families}")
message(STATUS "platform symbols left undefined: ${platform_used}")

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "dynamic symbol table of ${LIB}:\n  ${text}")
endif()
