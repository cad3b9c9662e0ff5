if(NOT TARGET PkgConfig::LUA54)
  pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
endif()
vantor_bench(vm ${PROJECT_SOURCE_DIR}/bench/vm.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS Script PkgConfig::LUA54)
vantor_bench(vm_compiled ${PROJECT_SOURCE_DIR}/bench/vm_compiled.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS HostMain PkgConfig::LUA54)
