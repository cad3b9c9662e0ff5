vantor_fuzz(utf8text ${PROJECT_SOURCE_DIR}/fuzz/utf8text.cpp DEPS StdLib)
