# Login-form recognition with the real Tesseract, per frame and per call, on one thread and on every core (bench/recognition_bench.cpp).
add_executable(bench_recognition ${CMAKE_CURRENT_LIST_DIR}/recognition_bench.cpp)
target_link_libraries(bench_recognition PRIVATE orvane_login)
add_dependencies(bench_recognition login_frames)
target_compile_definitions(bench_recognition PRIVATE ORVANE_LOGIN_FRAMES="${PROJECT_BINARY_DIR}/tests/unit/login_frames")
