vantor_fuzz(gamefile ${PROJECT_SOURCE_DIR}/fuzz/gamefile.cpp DEPS HostMain)
