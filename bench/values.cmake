pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
vantor_bench(values ${PROJECT_SOURCE_DIR}/bench/values.cpp DEPS Script PkgConfig::LUA54)
