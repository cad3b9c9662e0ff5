# Front door of the build. Every target installs what is missing first.
#   make run    build the release configuration and play the bundled demo game
#   make test   build the test configuration (ASan + UBSan) and run every test
#   make bench  build the release configuration with benchmarks and run them
#   make tsan   build the ThreadSanitizer configuration and run the tests under it
#   make fuzz   build the libFuzzer targets with clang

JOBS      ?= $(shell nproc)
BUILD     ?= build
GENERATOR := -G Ninja
LAUNCHER  := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: all deps release run test tsan bench fuzz clean

all: release

deps:
	@bash tools/install-deps.sh

$(BUILD)/release/build.ninja: | deps
	cmake -S . -B $(BUILD)/release $(GENERATOR) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release

release: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j $(JOBS)

# The bundled demo game (games/demo, packed beside the program as data.win).
# Without a display the window is offscreen and nobody could close it, so the
# demo is told to end itself ("autoquit": after three seconds, by game_end).
run: release
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display, the demo runs offscreen and ends after three seconds"; \
	  SDL_VIDEODRIVER=offscreen $(BUILD)/release/vantor autoquit; \
	else \
	  $(BUILD)/release/vantor; \
	fi

$(BUILD)/test/build.ninja: | deps
	cmake -S . -B $(BUILD)/test $(GENERATOR) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=address,undefined -DVANTOR_TESTS=ON

test: deps $(BUILD)/test/build.ninja
	cmake --build $(BUILD)/test -j $(JOBS)
	cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS) --timeout 900

$(BUILD)/tsan/build.ninja: | deps
	cmake -S . -B $(BUILD)/tsan $(GENERATOR) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=thread -DVANTOR_TESTS=ON

tsan: deps $(BUILD)/tsan/build.ninja
	cmake --build $(BUILD)/tsan -j $(JOBS)
	# The tests' environment (cmake/Vantor.cmake) turns the CPU Vulkan driver's
	# own worker threads off here: it draws on the calling thread.
	cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS) --timeout 900

$(BUILD)/bench/build.ninja: | deps
	cmake -S . -B $(BUILD)/bench $(GENERATOR) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=ON

bench: deps $(BUILD)/bench/build.ninja
	cmake --build $(BUILD)/bench -j $(JOBS)
	@for b in $(BUILD)/bench/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

$(BUILD)/fuzz/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz $(GENERATOR) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DVANTOR_FUZZ=ON

fuzz: deps $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD)
