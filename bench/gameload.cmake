vantor_bench(gameload ${PROJECT_SOURCE_DIR}/bench/gameload.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/SpriteWriter.cpp ${PROJECT_SOURCE_DIR}/tests/support/SequenceWriter.cpp
             DEPS GameData Graphics)
