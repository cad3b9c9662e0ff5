if(NOT TARGET PkgConfig::LUA54)
  pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
endif()
vantor_bench(audio_builtins ${PROJECT_SOURCE_DIR}/bench/audio_builtins.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             DEPS Audio PkgConfig::LUA54)
