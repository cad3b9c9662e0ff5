vantor_fuzz(savepath ${PROJECT_SOURCE_DIR}/fuzz/savepath.cpp DEPS Host)
