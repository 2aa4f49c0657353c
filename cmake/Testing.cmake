# noxa_unit_test(<name> SOURCES <files...> LIBRARIES <targets...>)
# A GoogleTest program of GTK-free code, labelled "unit" so the sanitizer builds run it. Each
# test case is a CTest test with its own time limit, so one that hangs fails alone.
function(noxa_unit_test name)
  cmake_parse_arguments(TEST "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${TEST_SOURCES})
  target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endfunction()
