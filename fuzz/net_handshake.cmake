vantor_fuzz(net_handshake ${PROJECT_SOURCE_DIR}/fuzz/net_handshake.cpp DEPS Network)
