vantor_fuzz(ini ${PROJECT_SOURCE_DIR}/fuzz/ini.cpp DEPS IO)
