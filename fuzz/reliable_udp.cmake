vantor_fuzz(reliable_udp ${PROJECT_SOURCE_DIR}/fuzz/reliable_udp.cpp DEPS Network)
