# json_stringify and json_parse of a 10 MB structure against python3's json.
vantor_bench(json ${PROJECT_SOURCE_DIR}/bench/json.cpp DEPS StdLib)
