vantor_fuzz(text_layout ${PROJECT_SOURCE_DIR}/fuzz/text_layout.cpp DEPS Graphics)
