if(NOT TARGET PkgConfig::LUA54)
  pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
endif()
vantor_bench(debugger ${PROJECT_SOURCE_DIR}/bench/debugger.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS Debug PkgConfig::LUA54)
# The free-port helper comes with the network peers' header, which names
# its script by the source folder.
target_compile_definitions(bench_debugger PRIVATE VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
