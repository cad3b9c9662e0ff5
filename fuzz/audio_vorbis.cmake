vantor_fuzz(audio_vorbis ${PROJECT_SOURCE_DIR}/fuzz/audio_vorbis.cpp DEPS QVAL)
