vantor_fuzz(csv ${PROJECT_SOURCE_DIR}/fuzz/csv.cpp DEPS IO)
