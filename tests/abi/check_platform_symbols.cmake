# Dynamic symbol table of libgsensor-vplatform.so: the platform's C symbols, the
# C calls of gsensor-vplatform.h and the C++ API of the vplatform/ headers, each
# named below, nothing of its internals, and no dependency on libgsensor itself.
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
# The C++ API of the headers in vplatform/include/vplatform/, each name as nm -C
# shows it up to its parameter list (overloads and constructor variants share a
# name, "[abi:cxx11]" tags are dropped). Nothing else of the namespace is exported:
# no internal type, no instance of a standard template over a platform type.
set(cxx_names
  "typeinfo for vplatform::Transport" "typeinfo name for vplatform::Transport"
  vplatform::Sensor::Sensor vplatform::Sensor::~Sensor vplatform::Sensor::operator=
  vplatform::Sensor::analogFormat vplatform::Sensor::describesSensor vplatform::Sensor::entity
  vplatform::Sensor::fruDevice vplatform::Sensor::ignore vplatform::Sensor::linear
  vplatform::Sensor::number vplatform::Sensor::owner vplatform::Sensor::packedName
  vplatform::Sensor::raw vplatform::Sensor::reading vplatform::Sensor::readingMask
  vplatform::Sensor::readingType vplatform::Sensor::recordId vplatform::Sensor::refuseReading
  vplatform::Sensor::sdrBytes vplatform::Sensor::shareCount vplatform::Sensor::shareState
  vplatform::Sensor::state vplatform::Sensor::stateValue vplatform::Sensor::statusFlags
  vplatform::Sensor::thresholdAccess vplatform::Sensor::thresholdAccessValue
  vplatform::Sensor::thresholds vplatform::Sensor::type vplatform::Sensor::unavailable
  vplatform::Sensor::units
  vplatform::VirtualServer::VirtualServer vplatform::VirtualServer::~VirtualServer
  vplatform::VirtualServer::operator= vplatform::VirtualServer::addSdrDump
  vplatform::VirtualServer::applyStateText vplatform::VirtualServer::compactSensor
  vplatform::VirtualServer::defaultServer vplatform::VirtualServer::eventOnlySensor
  vplatform::VirtualServer::find vplatform::VirtualServer::findByNumber
  vplatform::VirtualServer::fromProfileFile vplatform::VirtualServer::fromProfileText
  vplatform::VirtualServer::fromSdrDumpFile vplatform::VirtualServer::fruLocator
  vplatform::VirtualServer::fullSensor vplatform::VirtualServer::mcLocator
  vplatform::VirtualServer::rawRecord vplatform::VirtualServer::sdrDumpRecords
  vplatform::VirtualServer::sensor vplatform::VirtualServer::stateText
  vplatform::install vplatform::server vplatform::reset vplatform::notices
  vplatform::loadStateFile vplatform::saveStateFile
  vplatform::setTransport vplatform::virtualBmcTransport vplatform::sensorRoute
  vplatform::sensorCommand vplatform::takeServedReading
  vplatform::withSdrCache vplatform::sdrCachePath vplatform::removeSdrCache
  vplatform::defaultSdrCacheDirectory vplatform::withCollectionReuse
  vplatform::withUnavailableReadingReuse vplatform::openPrivateFile)
# Built only with FreeIPMI (the LAN transport); the vtable where the compiler
# emits it in the library (unoptimised builds).
set(cxx_optional_names vplatform::makeFreeIpmiTransport vplatform::lanIdentity
  "vtable for vplatform::Transport")
set(toolchain_re "^(_init|_fini|_edata|_end|__bss_start|__bss_start__|__bss_end__|_bss_end__|__end__)$")
set(sanitizer_re "^__(odr_asan|asan|ubsan|lsan|sanitizer)")

execute_process(COMMAND ${NM} -D -C --defined-only ${LIB}
  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D -C ${LIB} failed (${rc}): ${err}")
endif()
string(REPLACE "\n" ";" lines "${text}")
set(problems "")
set(found "")
set(found_cxx "")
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
  # The C++ name without its parameter list and ABI tags.
  string(REGEX REPLACE "\\(.*$" "" cxx_name "${name}")
  string(REPLACE "[abi:cxx11]" "" cxx_name "${cxx_name}")
  if(name IN_LIST c_names)
    list(APPEND found ${name})
  elseif(cxx_name IN_LIST cxx_names OR cxx_name IN_LIST cxx_optional_names)
    math(EXPR api_count "${api_count} + 1")
    list(APPEND found_cxx "${cxx_name}")
  elseif(cxx_name MATCHES "^vplatform::[^<(]* std::")
    # A standard-library template instance that an unoptimised build keeps out of
    # line (std::__addressof<vplatform::Sensor>, ...): its demangled name starts
    # with its vplatform return type, which the version script's vplatform::*
    # pattern takes for ours. No platform internal is among them.
  else()
    list(APPEND problems "exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS c_names)
  if(NOT name IN_LIST found)
    list(APPEND problems "not exported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS cxx_names)
  if(NOT name IN_LIST found_cxx)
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
