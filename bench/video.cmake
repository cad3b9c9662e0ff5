vantor_bench(video ${PROJECT_SOURCE_DIR}/bench/video.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriterRooms.cpp DEPS HostMain PkgConfig::SDL2)
