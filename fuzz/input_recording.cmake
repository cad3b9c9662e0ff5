vantor_fuzz(input_recording ${PROJECT_SOURCE_DIR}/fuzz/input_recording.cpp DEPS Input)
