# Helpers shared by the library and the transport library for what they install: the version
# header's number and pkg-config files that work wherever the prefix lands.

# <out> = the version as six hexadecimal digits, one byte each for major, minor and patch
# (1.0.0 gives 010000), for a KINOFILES_VERSION_NUMBER-style macro.
function(version_number_hex out major minor patch)
  set(digits "")
  foreach(part IN ITEMS ${major} ${minor} ${patch})
    if(part GREATER 255)
      message(FATAL_ERROR "version part ${part} does not fit the one byte the version number gives it")
    endif()
    math(EXPR hex "${part}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" hex "${hex}")
    string(LENGTH "${hex}" len)
    if(len LESS 2)
      set(hex "0${hex}")
    endif()
    string(APPEND digits "${hex}")
  endforeach()
  string(TOUPPER "${digits}" digits)
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# Sets PC_PREFIX, PC_LIBDIR and PC_INCLUDEDIR for a .pc file installed to
# <libdir>/pkgconfig: the prefix is found from the file's own place (${pcfiledir}), so the files
# stay right after `cmake --install --prefix P` into any P. Absolute install dirs cannot move
# with the prefix and are written as they are.
macro(pkgconfig_relocatable_dirs)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  else()
    file(RELATIVE_PATH pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(PC_PREFIX "\${pcfiledir}/${pc_up}")
    set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
endmacro()
