# Installs the build into a fresh staging prefix and checks what landed there.
cmake_minimum_required(VERSION 3.20)
foreach(var BUILD_DIR STAGE LIBDIR INCLUDEDIR BINDIR SOVERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install: ${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

set(expected
  ${LIBDIR}/libgsensor.so
  ${LIBDIR}/libgsensor.so.${SOVERSION}
  ${LIBDIR}/libgsensor-vplatform.so
  ${LIBDIR}/libgsensor-vplatform.so.${SOVERSION}
  ${INCLUDEDIR}/gsensor.h
  ${INCLUDEDIR}/gsensor-vplatform.h
  share/gsensor/profiles/default.profile
  share/gsensor/profiles/README.md
  ${LIBDIR}/pkgconfig/gsensor.pc
  ${LIBDIR}/pkgconfig/gsensor-vplatform.pc
  ${LIBDIR}/cmake/gsensor/gsensorConfig.cmake
  ${LIBDIR}/cmake/gsensor/gsensorConfigVersion.cmake
  ${LIBDIR}/cmake/gsensor/gsensorTargets.cmake)
if(WITH_TOOL)
  list(APPEND expected ${BINDIR}/gsensorctl share/man/man1/gsensorctl.1
    share/bash-completion/completions/gsensorctl share/gsensor/gsensorctl.schema.json
    ${BINDIR}/gsensor-sim-export share/man/man1/gsensor-sim-export.1)
endif()
set(missing "")
foreach(file IN LISTS expected)
  if(NOT EXISTS ${STAGE}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
# Callers link the unversioned name and load the SONAME: both must lead to the
# one real file.
file(REAL_PATH ${STAGE}/${LIBDIR}/libgsensor.so dev_target)
file(REAL_PATH ${STAGE}/${LIBDIR}/libgsensor.so.${SOVERSION} soname_target)
if(NOT dev_target STREQUAL soname_target)
  list(APPEND missing "libgsensor.so and libgsensor.so.${SOVERSION} lead to different files")
endif()
if(missing)
  string(REPLACE ";" "\n  " text "${missing}")
  message(FATAL_ERROR "install into ${STAGE} lacks:\n  ${text}")
endif()
message(STATUS "installed into ${STAGE}")
