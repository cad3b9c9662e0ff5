# HTTP GETs through http_get's whole path against the curl command line, on
# an epoll server of the benchmark's own.
vantor_bench(http_requests ${PROJECT_SOURCE_DIR}/bench/http_requests.cpp DEPS Network)
