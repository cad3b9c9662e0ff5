vantor_fuzz(ds_read ${PROJECT_SOURCE_DIR}/fuzz/ds_read.cpp DEPS StdLib)
