# Start-up time and memory against chromium --app on the same page.
#   cmake --build build --target bench_startup
add_executable(bench-dump-assets ${CMAKE_CURRENT_LIST_DIR}/dump_assets.cpp)
target_link_libraries(bench-dump-assets PRIVATE orvane_app)
find_program(BENCH_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_custom_target(bench_startup
  COMMAND dbus-run-session -- ${BENCH_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/startup_bench.py
          --launcher $<TARGET_FILE:orvane-kell-e2e> --dump-assets $<TARGET_FILE:bench-dump-assets>
  DEPENDS orvane-kell-e2e bench-dump-assets
  USES_TERMINAL
  COMMENT "Start-up: launcher against chromium --app")
