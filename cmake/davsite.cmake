# Helpers shared by every folder's CMakeLists.txt.

# davsite_library(NAME SOURCES ... [PUBLIC deps...] [PRIVATE deps...]): one folder's static
# library. Its headers are included from src/ as "folder/file.h".
function(davsite_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()

# davsite_test(NAME LABEL label SOURCES ... LIBS ... [DEFINITIONS ...] [DEPENDS targets...]):
# one GoogleTest executable registered with CTest, each test case its own CTest entry
# carrying the label. Relative SOURCES are taken from tests/. Does nothing when
# DAVSITE_TESTS is off.
function(davsite_test name)
  if(NOT DAVSITE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tests/ REGEX "^[^/$]")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
