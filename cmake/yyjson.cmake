# yyjson: either an installed yyjson >= 0.10, or the verified 0.10.0 source that
# scripts/yyjson.sh unpacks into the build tree, built as a static PIC library.
if(KINOFILES_SYSTEM_YYJSON)
  find_package(yyjson 0.10 CONFIG QUIET)
  if(yyjson_FOUND)
    add_library(kinofiles_yyjson INTERFACE)
    target_link_libraries(kinofiles_yyjson INTERFACE yyjson::yyjson)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(YYJSON REQUIRED IMPORTED_TARGET yyjson>=0.10)
    add_library(kinofiles_yyjson INTERFACE)
    target_link_libraries(kinofiles_yyjson INTERFACE PkgConfig::YYJSON)
  endif()
  return()
endif()

set(KINOFILES_YYJSON_DIR ${CMAKE_BINARY_DIR}/_deps/yyjson/ibireme-yyjson-a963bbe)
if(NOT EXISTS ${KINOFILES_YYJSON_DIR}/src/yyjson.c)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/yyjson.sh ${CMAKE_BINARY_DIR}
    RESULT_VARIABLE yyjson_rc)
  if(NOT yyjson_rc EQUAL 0 OR NOT EXISTS ${KINOFILES_YYJSON_DIR}/src/yyjson.c)
    message(FATAL_ERROR "yyjson source missing: run scripts/deps.sh ${CMAKE_BINARY_DIR}")
  endif()
endif()

add_library(kinofiles_yyjson STATIC ${KINOFILES_YYJSON_DIR}/src/yyjson.c)
target_include_directories(kinofiles_yyjson SYSTEM PUBLIC
    $<BUILD_INTERFACE:${KINOFILES_YYJSON_DIR}/src>)
set_target_properties(kinofiles_yyjson PROPERTIES
    POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden OUTPUT_NAME kinofiles-yyjson)
# One section per function, so that the shared library drops the parts it does not use.
target_compile_options(kinofiles_yyjson PRIVATE -ffunction-sections -fdata-sections)
