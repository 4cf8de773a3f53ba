# Typing the credentials into the fake game's window against plain XTEST
# (bench/typing_bench.cpp); run under tests/support/with-x-desktop.
if(TARGET orvane-fake-game)
  pkg_check_modules(BENCH_TYPING_DEPS REQUIRED IMPORTED_TARGET xcb xcb-xtest)
  add_executable(bench_typing ${CMAKE_CURRENT_LIST_DIR}/typing_bench.cpp)
  target_link_libraries(bench_typing PRIVATE orvane_platform PkgConfig::BENCH_TYPING_DEPS nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_typing PRIVATE ORVANE_FAKE_GAME="$<TARGET_FILE:orvane-fake-game>")
  add_dependencies(bench_typing orvane-fake-game)
endif()
