# make run   - installs missing packages, builds the game alone, starts it (a window where a
#              display exists, otherwise the headless bot demo on a throw-away data folder)
# make test  - installs missing packages, builds everything, runs every test
# JOBS defaults to what the machine's cores and available memory allow (scripts/build-jobs).
BUILD ?= build
TYPE ?= Release
JOBS ?= $(shell bash scripts/build-jobs)
CMAKE_FLAGS ?=

.PHONY: all deps configure build game run test bench format clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The game and its sound clips only: no test programs, tools or benchmarks.
game: configure
	cmake --build $(BUILD) --target posetrack -j $(JOBS)

run: game
	@bash scripts/run-game $(BUILD)/app/posetrack

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
