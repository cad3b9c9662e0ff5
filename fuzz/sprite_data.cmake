vantor_fuzz(sprite_data ${PROJECT_SOURCE_DIR}/fuzz/sprite_data.cpp DEPS Graphics)
