# Installed package: the CMake package config (gsensor::gsensor, and
# gsensor::vplatform for programs that run over our platform library) and
# pkg-config files for both libraries.
include(CMakePackageConfigHelpers)

set(GSENSOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gsensor)

install(EXPORT gsensorTargets
  NAMESPACE gsensor::
  FILE gsensorTargets.cmake
  DESTINATION ${GSENSOR_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/gsensorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/gsensorConfig.cmake
  INSTALL_DESTINATION ${GSENSOR_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
# The ABI number follows the major version once it passes 0; until then a
# minor step may break compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gsensorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/gsensorConfig.cmake
  ${PROJECT_BINARY_DIR}/gsensorConfigVersion.cmake
  DESTINATION ${GSENSOR_CMAKE_DIR})

# pkg-config files take paths relative to ${prefix} where they can. The prefix
# is written at install time, so that `cmake --install --prefix` is honoured.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(GSENSOR_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(GSENSOR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(GSENSOR_PC_PREFIX "%GSENSOR_INSTALL_PREFIX%")
foreach(pc gsensor gsensor-vplatform)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc.in @ONLY)
  install(CODE "
    file(READ \"${PROJECT_BINARY_DIR}/${pc}.pc.in\" pc_text)
    string(REPLACE \"%GSENSOR_INSTALL_PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc_text \"\${pc_text}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc\" \"\${pc_text}\")")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
