# Patch verification and installation against sha256sum, openssl dgst and cp (bench/patch_bench.cpp).
add_executable(bench_patch ${CMAKE_CURRENT_LIST_DIR}/patch_bench.cpp)
target_link_libraries(bench_patch PRIVATE orvane_patch orvane_test_support)
