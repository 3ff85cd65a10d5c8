# cmake --install: headers, libkinofiles.so, kinofiles.pc and a CMake package
# (find_package(kinofiles) gives kinofiles::kinofiles). The transport library installs itself.
include(CMakePackageConfigHelpers)

install(TARGETS kinofiles EXPORT kinofilesTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kinofiles.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT kinofilesTargets NAMESPACE kinofiles::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kinofiles)
configure_package_config_file(cmake/kinofilesConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/kinofilesConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kinofiles
    PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kinofilesConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kinofilesConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kinofilesConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kinofiles)

configure_file(cmake/kinofiles.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kinofiles.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kinofiles.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
