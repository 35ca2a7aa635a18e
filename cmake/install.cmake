# Installs both libraries with their soname links, the chief headers, a CMake package
# configuration (find_package(measlink)), a pkg-config file and, as the component "tools", the
# simulator, the task program and the replay tool.
include(CMakePackageConfigHelpers)

# The public headers need C++20 (std::counting_semaphore among others); a consumer's target gets
# the standard from ours.
target_compile_features(measlink PUBLIC cxx_std_20)
target_compile_features(dgramlink PUBLIC cxx_std_20)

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

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so an installed tree
# works wherever `cmake --install --prefix` put it, and after it has been moved.
set(measlink_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${measlink_pc_dir}")
  set(MEASLINK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(MEASLINK_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" measlink_pc_steps "${measlink_pc_dir}")
  foreach(step ${measlink_pc_steps})
    if(NOT step STREQUAL "" AND NOT step STREQUAL ".")
      string(APPEND MEASLINK_PC_PREFIX "/..")
    endif()
  endforeach()
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(MEASLINK_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(MEASLINK_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/measlink.pc.in ${PROJECT_BINARY_DIR}/measlink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/measlink.pc DESTINATION ${measlink_pc_dir})

# The tools load the libraries and the stand-ins from the installed lib directory.
file(RELATIVE_PATH measlink_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
foreach(tool xcp_task ecu_sim measlink_replay)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${measlink_bin_to_lib}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
# The plotting program beside them, where xcp_task --plot looks for it.
if(TARGET xcp_task AND EXISTS ${PROJECT_SOURCE_DIR}/tools/plot/measlink_plot)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/plot/measlink_plot
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
