# Framed TCP echo over loopback: the sockets' whole path against a plain
# epoll echo of the benchmark's own.
vantor_bench(net_echo ${PROJECT_SOURCE_DIR}/bench/net_echo.cpp DEPS Network)
