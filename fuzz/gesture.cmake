vantor_fuzz(gesture ${PROJECT_SOURCE_DIR}/fuzz/gesture.cpp DEPS Input)
