vantor_fuzz(audio_group_file ${PROJECT_SOURCE_DIR}/fuzz/audio_group_file.cpp DEPS Audio)
