if(NOT TARGET PkgConfig::LUA54)
  pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
endif()
vantor_bench(vm ${PROJECT_SOURCE_DIR}/bench/vm.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS Script PkgConfig::LUA54)
