vantor_fuzz(audio_chunks ${PROJECT_SOURCE_DIR}/fuzz/audio_chunks.cpp DEPS Audio)
