vantor_fuzz(room_layers ${PROJECT_SOURCE_DIR}/fuzz/room_layers.cpp DEPS HostMain)
