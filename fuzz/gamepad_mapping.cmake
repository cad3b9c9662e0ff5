vantor_fuzz(gamepad_mapping ${PROJECT_SOURCE_DIR}/fuzz/gamepad_mapping.cpp DEPS Input)
