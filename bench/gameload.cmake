vantor_bench(gameload ${PROJECT_SOURCE_DIR}/bench/gameload.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp DEPS GameData)
