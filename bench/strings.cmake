# string_replace_all on 10 MB against Lua 5.4's string.gsub, and array_sort
# of 10^6 numbers (and of 10^5 with a script comparison function) against
# Lua's table.sort.
pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
vantor_bench(strings ${PROJECT_SOURCE_DIR}/bench/strings.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS StdLib PkgConfig::LUA54)
