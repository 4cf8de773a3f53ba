# Start-up time, memory and idle CPU of the launcher against the floor (a bare
# GTK 3 + WebKitGTK 4.1 window) and chromium --app on the same page.
#   cmake --build build --target bench_startup
# With -DBENCH_STARTUP_BASELINE=<another build>/tests/e2e/orvane-kell-e2e (the
# release before, say) that build is measured in the same run, with rows and
# ratios of its own.
set(BENCH_STARTUP_BASELINE "" CACHE FILEPATH "another build's orvane-kell-e2e, measured beside this one by bench_startup")
set(BENCH_STARTUP_BASELINE_ARGS)
if(BENCH_STARTUP_BASELINE)
  set(BENCH_STARTUP_BASELINE_ARGS --launcher baseline=${BENCH_STARTUP_BASELINE})
endif()
add_executable(bench-dump-assets ${CMAKE_CURRENT_LIST_DIR}/dump_assets.cpp)
target_link_libraries(bench-dump-assets PRIVATE orvane_app)
pkg_check_modules(BENCH_FLOOR_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(bench-floor ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
target_link_libraries(bench-floor PRIVATE PkgConfig::BENCH_FLOOR_DEPS)
find_program(BENCH_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_custom_target(bench_startup
  COMMAND ${BENCH_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/startup_bench.py
          --launcher $<TARGET_FILE:orvane-kell-e2e> ${BENCH_STARTUP_BASELINE_ARGS} --floor $<TARGET_FILE:bench-floor>
          --dump-assets $<TARGET_FILE:bench-dump-assets> --build ${CMAKE_BINARY_DIR}
  DEPENDS orvane-kell-e2e bench-floor bench-dump-assets orvane-write-pe
  USES_TERMINAL
  COMMENT "Start-up and idle: launcher against the floor and chromium --app")
