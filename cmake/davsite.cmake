# Helpers shared by every folder's CMakeLists.txt.

# davsite_library(NAME SOURCES ... [PUBLIC deps...] [PRIVATE deps...]): one folder's static
# library. Its public headers are included from src/ as "folder/file.h". What only the
# module uses lives in the folder's internal/ and is included as "internal/file.h" from the
# module's own sources and tests (davsite_test ... INTERNAL NAME): each internal header
# refuses to compile unless DAVSITE_INTERNAL_<NAME> is defined, which only the module's
# library and its tests define, so an include across modules fails to build.
function(davsite_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  davsite_internal_of(${name} ${name})
endfunction()

# davsite_internal_of(TARGET LIBRARY): lets TARGET include LIBRARY's internal headers.
function(davsite_internal_of target library)
  get_target_property(_dir ${library} SOURCE_DIR)
  string(TOUPPER "${library}" _id)
  # -iquote: only "..." includes look there, so a module file never hides a system header.
  target_compile_options(${target} PRIVATE "-iquote${_dir}")
  target_compile_definitions(${target} PRIVATE DAVSITE_INTERNAL_${_id})
endfunction()

# davsite_test(NAME LABEL label SOURCES ... LIBS ... [DEFINITIONS ...] [DEPENDS targets...]
#              [INTERNAL libraries...]):
# one GoogleTest executable registered with CTest, each test case its own CTest entry
# carrying the label. Relative SOURCES are taken from tests/. Does nothing when
# DAVSITE_TESTS is off.
function(davsite_test name)
  if(NOT DAVSITE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;DEFINITIONS;DEPENDS;INTERNAL" ${ARGN})
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tests/ REGEX "^[^/$]")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The header-only parts of the test kit (support/...) are reachable from every test.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  foreach(_library IN LISTS T_INTERNAL)
    davsite_internal_of(${name} ${_library})
  endforeach()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
