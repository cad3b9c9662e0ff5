if(NOT TARGET PkgConfig::LUA54)
  pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
endif()
vantor_bench(events ${PROJECT_SOURCE_DIR}/bench/events.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS HostMain PkgConfig::LUA54)
