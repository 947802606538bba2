# The views: image identifiers, the component runtime, the layout, the image tile and the
# page templates, with their unit tests.
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)

add_library(davsite_images_helpers STATIC ${CMAKE_SOURCE_DIR}/src/components/images/helpers.cpp)
target_include_directories(davsite_images_helpers PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(davsite_images_helpers PUBLIC davsite_platform PRIVATE PkgConfig::DEFLATE)

add_library(davsite_views STATIC
  ${CMAKE_CURRENT_LIST_DIR}/runtime/writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/component.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/markup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layouts/base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layouts/render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/components/imagetile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pages/index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pages/page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pages/error.cpp)
target_include_directories(davsite_views PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
# translate and templer live in davsite_core where it exists, else in davsite_server; the
# choice is made at generate time because this file is read before src/server.
target_link_libraries(davsite_views PUBLIC davsite_platform davsite_images_helpers
                      $<IF:$<TARGET_EXISTS:davsite_core>,davsite_core,davsite_server>)
target_compile_definitions(davsite_views PRIVATE DAVSITE_BRAND="${DAVSITE_BRAND}"
                           DAVSITE_PRELOAD_SRC="${DAVSITE_PRELOAD_SRC}")

pkg_check_modules(ZLIB_TEST REQUIRED IMPORTED_TARGET zlib)
davsite_test(images_helpers_test LABEL unit
  SOURCES ${CMAKE_SOURCE_DIR}/tests/images_helpers/helpers_test.cpp
  LIBS davsite_images_helpers PkgConfig::ZLIB_TEST)

davsite_test(views_test LABEL unit
  SOURCES ${CMAKE_SOURCE_DIR}/tests/views/runtime_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/views/templates_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/views/render_test.cpp
  LIBS davsite_views)
target_compile_definitions(views_test PRIVATE DAVSITE_BRAND="${DAVSITE_BRAND}"
                           DAVSITE_PRELOAD_SRC="${DAVSITE_PRELOAD_SRC}")
