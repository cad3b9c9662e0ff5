vantor_fuzz(flex_description ${PROJECT_SOURCE_DIR}/fuzz/flex_description.cpp DEPS UI)
