# Set-up and everyday commands. SANITIZE=1 builds with ASan and UBSan.
BUILD ?= build
JOBS ?= $(shell nproc)
# ccache, where installed, keeps rebuilds of other checkouts short.
ifneq ($(shell command -v ccache),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
endif
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DVELTRANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# Leaks inside system libraries, which the program cannot free, are listed there.
TEST_ENVIRONMENT := LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt
endif

.PHONY: all deps configure build run test stress bench fuzz clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/VeltraneDirect/veltrane

test: build
	cd $(BUILD) && $(TEST_ENVIRONMENT) ctest --output-on-failure -j $(JOBS)

# The memory budget and pressure monitor under ThreadSanitizer, for STRESS_SECONDS each,
# and the update model's can-check changes sent from another thread.
STRESS_SECONDS ?= 5
stress: deps
	@cmake -S . -B build-tsan -G Ninja $(CMAKE_FLAGS) -DVELTRANE_TSAN=ON -DVELTRANE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target VeltraneApplicationServicesTests VeltraneDirectHeadlessTests
	VELTRANE_STRESS_SECONDS=$(STRESS_SECONDS) TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/VeltraneApplicationServicesTests --gtest_filter='MemoryBudget*:MemoryPressure*'
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/VeltraneDirect/VeltraneDirectHeadlessTests --gtest_filter='UpdatesModel*'

bench: build
	./$(BUILD)/bench/veltrane-benchmarks

fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 -DVELTRANE_FUZZ=ON -DVELTRANE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target veltrane-fuzz-decode veltrane-fuzz-metadata
	mkdir -p build-fuzz/corpus build-fuzz/corpus-metadata
	./build-fuzz/tests/fuzz/veltrane-fuzz-decode -max_total_time=60 build-fuzz/corpus tests/fixtures
	./build-fuzz/tests/fuzz/veltrane-fuzz-metadata -max_total_time=60 build-fuzz/corpus-metadata tests/fixtures

clean:
	rm -rf build build-sanitize build-fuzz build-tsan
