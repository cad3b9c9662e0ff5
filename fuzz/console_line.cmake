vantor_fuzz(console_line ${PROJECT_SOURCE_DIR}/fuzz/console_line.cpp DEPS Debug)
