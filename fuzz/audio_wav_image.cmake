vantor_fuzz(audio_wav_image ${PROJECT_SOURCE_DIR}/fuzz/audio_wav_image.cpp DEPS QVAL)
