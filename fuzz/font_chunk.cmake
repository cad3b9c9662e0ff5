vantor_fuzz(font_chunk ${PROJECT_SOURCE_DIR}/fuzz/font_chunk.cpp DEPS Graphics)
