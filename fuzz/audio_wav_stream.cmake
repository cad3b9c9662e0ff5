vantor_fuzz(audio_wav_stream ${PROJECT_SOURCE_DIR}/fuzz/audio_wav_stream.cpp DEPS QVAL)
