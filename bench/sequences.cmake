vantor_bench(sequences ${PROJECT_SOURCE_DIR}/bench/sequences.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriterRooms.cpp ${PROJECT_SOURCE_DIR}/tests/support/SequenceWriter.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/SpriteWriter.cpp
             DEPS HostMain PkgConfig::SDL2)
