if(NOT TARGET PkgConfig::LUA54)
  pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
endif()
find_program(LUA54_EXE lua5.4 REQUIRED)
vantor_bench(vm ${PROJECT_SOURCE_DIR}/bench/vm.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS Script PkgConfig::LUA54)
vantor_bench(vm_compiled ${PROJECT_SOURCE_DIR}/bench/vm_compiled.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriterAssembly.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriterRooms.cpp
             DEPS HostMain PkgConfig::LUA54)
# The whole-process comparison plays game files with the program and runs
# the Lua side with the lua5.4 program.
target_compile_definitions(bench_vm_compiled PRIVATE VANTOR_BINARY_DIR="${PROJECT_BINARY_DIR}" LUA54_EXE="${LUA54_EXE}")
add_dependencies(bench_vm_compiled vantor)
