vantor_bench(startup ${PROJECT_SOURCE_DIR}/bench/startup.cpp ${PROJECT_SOURCE_DIR}/tests/support/Assembler.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriter.cpp ${PROJECT_SOURCE_DIR}/tests/support/GameWriterAssembly.cpp
             ${PROJECT_SOURCE_DIR}/tests/support/GameWriterRooms.cpp DEPS Script)
# The floor is a program of its own: none of the runtime's libraries (nor its
# memory manager) in it.
add_executable(bench_startup_floor ${PROJECT_SOURCE_DIR}/bench/startup_floor.cpp)
target_link_libraries(bench_startup_floor PRIVATE PkgConfig::SDL2 PkgConfig::VULKAN)
target_compile_definitions(bench_startup PRIVATE VANTOR_BINARY_DIR="${PROJECT_BINARY_DIR}"
                           VANTOR_STARTUP_FLOOR="$<TARGET_FILE:bench_startup_floor>")
add_dependencies(bench_startup vantor game_demo bench_startup_floor)
