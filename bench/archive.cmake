# store_icons cold and warm against the floor of pread + zlib on the same bytes (bench/archive_bench.cpp).
add_executable(bench_archive ${CMAKE_CURRENT_LIST_DIR}/archive_bench.cpp)
target_link_libraries(bench_archive PRIVATE orvane_archive orvane_fixtures)  # zlib comes with the fixtures
