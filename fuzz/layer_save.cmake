vantor_fuzz(layer_save ${PROJECT_SOURCE_DIR}/fuzz/layer_save.cpp DEPS HostMain)
