vantor_bench(mp_grid ${PROJECT_SOURCE_DIR}/bench/mp_grid.cpp DEPS GameData World)
