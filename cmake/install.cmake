include(CMakePackageConfigHelpers)

install(TARGETS schedule EXPORT scheduleTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/schedule.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT scheduleTargets NAMESPACE schedule::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/schedule)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/scheduleConfig.cmake.in
  ${CMAKE_BINARY_DIR}/scheduleConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/schedule)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/scheduleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/scheduleConfig.cmake ${CMAKE_BINARY_DIR}/scheduleConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/schedule)

# The pkg-config file finds its prefix relative to itself, so the tree can be installed anywhere.
file(RELATIVE_PATH SCHEDULE_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${CMAKE_SOURCE_DIR}/cmake/schedule.pc.in ${CMAKE_BINARY_DIR}/schedule.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/schedule.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The documentation, under share/doc/schedule.
include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
