# SQLite for the outbox: Debian's libsqlite3 on the build machine, or SQLite's amalgamation
# built from Debian's verified source (scripts/sqlite.sh) for the cross targets and Android,
# compiled into the outbox with hidden symbols. Gives the target kinofiles_sqlite.
if(CMAKE_CROSSCOMPILING OR ANDROID)
  set(kinofiles_sqlite_default ON)
else()
  set(kinofiles_sqlite_default OFF)
endif()
option(KINOFILES_SQLITE_AMALGAMATION
       "Build SQLite's amalgamation into the outbox instead of linking the system's libsqlite3"
       ${kinofiles_sqlite_default})

if(NOT KINOFILES_SQLITE_AMALGAMATION)
  find_package(SQLite3 3.24 REQUIRED)
  add_library(kinofiles_sqlite INTERFACE)
  target_link_libraries(kinofiles_sqlite INTERFACE SQLite::SQLite3)
  set(KINOFILES_OUTBOX_PC_SQLITE "sqlite3")
  return()
endif()

set(KINOFILES_SQLITE_DIR ${CMAKE_BINARY_DIR}/_deps/sqlite/amalgamation)
if(NOT EXISTS ${KINOFILES_SQLITE_DIR}/sqlite3.c)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sqlite.sh ${CMAKE_BINARY_DIR}
    RESULT_VARIABLE sqlite_rc)
  if(NOT sqlite_rc EQUAL 0 OR NOT EXISTS ${KINOFILES_SQLITE_DIR}/sqlite3.c)
    message(FATAL_ERROR "SQLite amalgamation missing: run scripts/sqlite.sh ${CMAKE_BINARY_DIR}")
  endif()
endif()

# Built without our warning flags, as SQLite's own build does it, with what the outbox does not
# use left out: no extension loading (no dlopen), no double-quoted string literals.
add_library(kinofiles_sqlite_objs OBJECT ${KINOFILES_SQLITE_DIR}/sqlite3.c)
target_include_directories(kinofiles_sqlite_objs SYSTEM PUBLIC ${KINOFILES_SQLITE_DIR})
target_compile_options(kinofiles_sqlite_objs PRIVATE -w -ffunction-sections -fdata-sections)
target_compile_definitions(kinofiles_sqlite_objs PRIVATE
    SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION=1 SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0
    SQLITE_OMIT_DEPRECATED=1 SQLITE_LIKE_DOESNT_MATCH_BLOBS=1 HAVE_USLEEP=1)
set_target_properties(kinofiles_sqlite_objs PROPERTIES
    POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
add_library(kinofiles_sqlite STATIC $<TARGET_OBJECTS:kinofiles_sqlite_objs>)
target_include_directories(kinofiles_sqlite SYSTEM INTERFACE ${KINOFILES_SQLITE_DIR})
set_target_properties(kinofiles_sqlite PROPERTIES OUTPUT_NAME kinofiles-sqlite)
find_library(KINOFILES_LIBM m)
if(KINOFILES_LIBM)
  target_link_libraries(kinofiles_sqlite INTERFACE ${KINOFILES_LIBM})
endif()
target_link_libraries(kinofiles_sqlite INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
set(KINOFILES_OUTBOX_PC_SQLITE "")
