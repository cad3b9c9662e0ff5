vantor_fuzz(json_parse ${PROJECT_SOURCE_DIR}/fuzz/json_parse.cpp DEPS StdLib)
