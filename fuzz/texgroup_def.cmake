vantor_fuzz(texgroup_def ${PROJECT_SOURCE_DIR}/fuzz/texgroup_def.cpp DEPS Graphics)
