# cmake --install: headers (the generated kinofiles_version.h among them), libkinofiles.so,
# kinofiles.pc and a CMake package (find_package(kinofiles) gives kinofiles::kinofiles and
# kinofiles::quorvel-http-transport). The transport library installs itself. Both package
# files find their prefix from where they lie, so an install works wherever it lands.
include(CMakePackageConfigHelpers)

install(TARGETS kinofiles EXPORT kinofilesTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kinofiles.h ${KINOFILES_GENERATED_INCLUDE}/kinofiles_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kinofiles)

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

pkgconfig_relocatable_dirs()
configure_file(cmake/kinofiles.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kinofiles.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kinofiles.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
