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
# a retry of an export whose last report is read and released on another thread,
# and the update model's can-check changes sent from another thread.
STRESS_SECONDS ?= 5
stress: deps
	@cmake -S . -B build-tsan -G Ninja $(CMAKE_FLAGS) -DVELTRANE_TSAN=ON -DVELTRANE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target VeltraneApplicationServicesTests VeltraneDirectHeadlessTests
	VELTRANE_STRESS_SECONDS=$(STRESS_SECONDS) TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/VeltraneApplicationServicesTests --gtest_filter='MemoryBudget*:MemoryPressure*:ExportJob.ARetry*'
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/VeltraneDirect/VeltraneDirectHeadlessTests --gtest_filter='UpdatesModel*'

bench: build
	./$(BUILD)/bench/veltrane-benchmarks

# Each libFuzzer target for FUZZ_SECONDS under AddressSanitizer and UBSan, from the
# fixtures and the seeds under tests/fuzz/corpus with its dictionary (the metadata
# seeds are made by tests/fuzz/make-metadata-seeds.py, those of the metadata and
# profile readers by tests/fuzz/make-reader-seeds.py); what it learns
# stays in build-fuzz/corpus.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= decode metadata xmp-budget icc tiff-sparse metadata-rewrite multi-picture recipe bookmark documents socket-message
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 -DVELTRANE_FUZZ=ON -DVELTRANE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target $(addprefix veltrane-fuzz-,$(FUZZ_TARGETS))
	@set -e; for target in $(FUZZ_TARGETS); do \
		case $$target in decode) seeds="tests/fixtures tests/fuzz/corpus/images" dict=containers;; \
			metadata) seeds="tests/fixtures tests/fuzz/corpus/images tests/fuzz/corpus/metadata" dict=containers;; \
			xmp-budget) seeds=tests/fuzz/corpus/xmp-budget dict=xmp;; \
			icc) seeds="tests/fuzz/corpus/icc tests/fuzz/corpus/images" dict=containers;; \
			tiff-sparse) seeds=tests/fuzz/corpus/tiff-sparse dict=containers;; \
			metadata-rewrite) seeds="tests/fixtures/metadata tests/fuzz/corpus/metadata-rewrite" dict=containers;; \
			multi-picture) seeds="tests/fuzz/corpus/multi-picture tests/fuzz/corpus/metadata-rewrite" dict=containers;; \
			*) seeds=tests/fuzz/corpus/$$target dict=documents;; esac; \
		mkdir -p build-fuzz/corpus/$$target; \
		echo "== $$target"; \
		./build-fuzz/tests/fuzz/veltrane-fuzz-$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-dict=tests/fuzz/$$dict.dict build-fuzz/corpus/$$target $$seeds; \
	done

clean:
	rm -rf build build-sanitize build-fuzz build-tsan
