vantor_bench(rollback_state ${PROJECT_SOURCE_DIR}/bench/rollback_state.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriterAssembly.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriterRooms.cpp ${PROJECT_SOURCE_DIR}/tests/support/SpriteWriter.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/SequenceWriter.cpp DEPS HostMain)
