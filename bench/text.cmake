pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
vantor_bench(text ${CMAKE_CURRENT_LIST_DIR}/text.cpp DEPS Graphics PkgConfig::SDL2_TTF)
