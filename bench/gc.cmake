pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
vantor_bench(gc ${PROJECT_SOURCE_DIR}/bench/gc.cpp DEPS Script PkgConfig::LUA54)
