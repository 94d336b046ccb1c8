# make run   - installs missing packages, builds the game alone, starts it (a window where a
#              display exists, otherwise the headless bot demo on a throw-away data folder)
# make test  - installs missing packages, builds everything, runs every test
# make test-asan - the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer in
#              build-asan (-O1 with line tables: the stack traces name file and line)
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

.PHONY: all deps configure build game run test test-asan bench format clean fuzz-build fuzz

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

# The benchmarks are left out: they are never timed under the sanitizers.
test-asan:
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	$(MAKE) test BUILD=build-asan TYPE=RelWithDebInfo JOBS=$(JOBS) CMAKE_FLAGS="-DPT_SANITIZE=ON \
	  -DPT_BUILD_BENCH=OFF '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG' $(CMAKE_FLAGS)"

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
