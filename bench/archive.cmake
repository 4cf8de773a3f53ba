# store_icons cold and warm against the floor of pread + zlib on the same bytes (bench/archive_bench.cpp).
add_executable(bench_archive ${CMAKE_CURRENT_LIST_DIR}/archive_bench.cpp)
target_link_libraries(bench_archive PRIVATE orvane_archive orvane_fixtures orvane_bench_child)  # zlib comes with the fixtures

# store_icons against junk and hostile client folders (bench/archive_hostile_bench.cpp).
add_executable(bench_archive_hostile ${CMAKE_CURRENT_LIST_DIR}/archive_hostile_bench.cpp)
target_link_libraries(bench_archive_hostile PRIVATE orvane_archive orvane_platform orvane_fixtures orvane_bench_child)
