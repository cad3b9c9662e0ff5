vantor_fuzz(section_paste ${PROJECT_SOURCE_DIR}/fuzz/section_paste.cpp DEPS Debug)
