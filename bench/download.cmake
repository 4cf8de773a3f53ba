# Download throughput against curl from the same loopback server.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(bench_download PRIVATE orvane_net orvane_test_support)
