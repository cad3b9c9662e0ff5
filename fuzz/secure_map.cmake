vantor_fuzz(secure_map ${PROJECT_SOURCE_DIR}/fuzz/secure_map.cpp DEPS StdLib)
