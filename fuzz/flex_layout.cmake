vantor_fuzz(flex_layout ${PROJECT_SOURCE_DIR}/fuzz/flex_layout.cpp DEPS UI)
