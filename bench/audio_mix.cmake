pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
vantor_bench(audio_mix ${PROJECT_SOURCE_DIR}/bench/audio_mix.cpp DEPS QVAL PkgConfig::SAMPLERATE PkgConfig::SDL2)
