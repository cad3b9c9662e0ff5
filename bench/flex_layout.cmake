# The flex layout of trees of 1,000 and 10,000 nodes, full and after one
# leaf changed, against the yoga-layout peer under node (tests/peers/yoga).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLEX_BENCH_JSONC REQUIRED IMPORTED_TARGET json-c)
vantor_bench(flex_layout ${PROJECT_SOURCE_DIR}/bench/flex_layout.cpp ${PROJECT_SOURCE_DIR}/Files/UI/FlexLayout/FlexLayout.cpp
             DEPS PkgConfig::FLEX_BENCH_JSONC)
target_include_directories(bench_flex_layout PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(bench_flex_layout PRIVATE VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
