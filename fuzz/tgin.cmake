vantor_fuzz(tgin ${PROJECT_SOURCE_DIR}/fuzz/tgin.cpp DEPS Graphics)
