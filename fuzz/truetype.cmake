vantor_fuzz(truetype ${PROJECT_SOURCE_DIR}/fuzz/truetype.cpp DEPS Graphics)
