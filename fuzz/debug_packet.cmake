vantor_fuzz(debug_packet ${PROJECT_SOURCE_DIR}/fuzz/debug_packet.cpp DEPS Debug Network)
