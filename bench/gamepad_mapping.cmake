# Gamepad mapping files: our loader against SDL2's own mapping parser.
vantor_bench(gamepad_mapping ${PROJECT_SOURCE_DIR}/bench/gamepad_mapping.cpp ${PROJECT_SOURCE_DIR}/Files/Input/GamepadMapping.cpp
             DEPS Host PkgConfig::SDL2)
