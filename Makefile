# make run   - installs missing packages, builds the game alone, starts it (a window where a
#              display exists, otherwise the headless bot demo on a throw-away data folder)
# make test  - installs missing packages, builds everything, runs every test
# make fuzz  - builds the fuzz targets with clang (ASan, UBSan) in build-fuzz and runs each for
#              SECONDS (default 60); faults are kept under build-fuzz/fuzz-crashes
# JOBS defaults to what the machine's cores and available memory allow (scripts/build-jobs).
BUILD ?= build
TYPE ?= Release
JOBS ?= $(shell bash scripts/build-jobs)
CMAKE_FLAGS ?=
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
CLANG_CC ?= clang-14
CLANG_CXX ?= clang++-14

.PHONY: all deps configure build game run test bench format clean fuzz-build fuzz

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

# The whole tree compiled by clang with the fuzzing instrumentation, and the fuzz targets.
fuzz-build: deps
	CC=$(CLANG_CC) CXX=$(CLANG_CXX) cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DPT_FUZZ=ON -DPT_WERROR=ON \
	  $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	bash scripts/run-fuzzers $(FUZZ_BUILD) $(SECONDS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
