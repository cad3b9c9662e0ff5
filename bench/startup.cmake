vantor_bench(startup ${PROJECT_SOURCE_DIR}/bench/startup.cpp)
target_compile_definitions(bench_startup PRIVATE VANTOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(bench_startup vantor game_demo)
