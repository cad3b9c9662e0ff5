vantor_bench(audio_decode ${PROJECT_SOURCE_DIR}/bench/audio_decode.cpp DEPS QVAL PkgConfig::VORBISENC)
