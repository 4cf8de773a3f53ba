# Installing a launcher update against cp + sha256sum + sync (bench/update_bench.cpp).
add_executable(bench_update ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp)
target_link_libraries(bench_update PRIVATE orvane_update orvane_test_support)
