# ds_map and list sort against std::unordered_map, Lua 5.4 tables and std::sort.
pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
vantor_bench(ds ${PROJECT_SOURCE_DIR}/bench/ds.cpp DEPS StdLib PkgConfig::LUA54)
