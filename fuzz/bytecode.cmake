vantor_fuzz(bytecode ${PROJECT_SOURCE_DIR}/fuzz/bytecode.cpp DEPS Script)
