# yyjson: the verified 0.10.0 source that scripts/yyjson.sh unpacks into the build tree, built
# as a static PIC library. The library reads yyjson's values and documents directly
# (src/kinofiles_json.cpp), so it is built against this one version only: kinofiles_json.h
# refuses any other at compile time.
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
