vantor_fuzz(library_inspect ${PROJECT_SOURCE_DIR}/fuzz/library_inspect.cpp DEPS Extensions)
