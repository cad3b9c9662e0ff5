vantor_fuzz(base64 ${PROJECT_SOURCE_DIR}/fuzz/base64.cpp DEPS StdLib)
