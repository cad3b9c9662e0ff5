vantor_fuzz(sprite_chunk ${PROJECT_SOURCE_DIR}/fuzz/sprite_chunk.cpp DEPS Animation)
