vantor_bench(layers ${PROJECT_SOURCE_DIR}/bench/layers.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriterRooms.cpp ${PROJECT_SOURCE_DIR}/tests/support/SpriteWriter.cpp ${PROJECT_SOURCE_DIR}/tests/support/SequenceWriter.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/BackgroundWriter.cpp ${PROJECT_SOURCE_DIR}/tests/support/TextureImageWriter.cpp
             DEPS HostMain PkgConfig::SDL2)
