# Installs both libraries with their soname links, the chief headers, a CMake package
# configuration (find_package(measlink)) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(measlink_install_targets measlink dgramlink)
if(MEASLINK_HOST_STANDIN)
  list(APPEND measlink_install_targets tovrix_standin)
endif()
if(TARGET xcp_stack_standin)
  list(APPEND measlink_install_targets xcp_stack_standin)
endif()

install(TARGETS ${measlink_install_targets} EXPORT measlinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/measlink)

set(measlink_header_root ${CMAKE_INSTALL_INCLUDEDIR}/measlink)
install(FILES xcp_daq/measlink.h xcp_daq/frame_buffer_queue.h xcp_daq/measlink_replay.h DESTINATION ${measlink_header_root}/xcp_daq)
install(FILES transport_udp/transport_udp.h DESTINATION ${measlink_header_root}/transport_udp)
install(FILES host/tovrix_host.h DESTINATION ${measlink_header_root}/host)
install(FILES xcp_stack/xcp_stack.h DESTINATION ${measlink_header_root}/xcp_stack)
if(MEASLINK_HOST_STANDIN)
  install(FILES host/standin/tovrix_standin.h DESTINATION ${measlink_header_root}/host/standin)
endif()
if(TARGET xcp_stack_standin)
  install(FILES xcp_stack/standin/xcp_stack_standin.h
          DESTINATION ${measlink_header_root}/xcp_stack/standin)
endif()

set(measlink_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/measlink)
install(EXPORT measlinkTargets NAMESPACE measlink:: DESTINATION ${measlink_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/measlinkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/measlinkConfig.cmake INSTALL_DESTINATION ${measlink_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/measlinkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/measlinkConfig.cmake
  ${PROJECT_BINARY_DIR}/measlinkConfigVersion.cmake DESTINATION ${measlink_cmake_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/measlink.pc.in ${PROJECT_BINARY_DIR}/measlink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/measlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
