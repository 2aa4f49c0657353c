# The URL parser over a typical mix of the shell's own addresses.
add_executable(noxa_url_benchmark ${CMAKE_CURRENT_SOURCE_DIR}/url_parse_benchmark.cpp)
target_link_libraries(noxa_url_benchmark PRIVATE benchmark::benchmark noxa_url)
