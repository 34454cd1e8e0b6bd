# The two commands a newcomer needs: `make run` and `make test`. Both install what they need first.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60

.PHONY: run test deps build build-asan build-tsan unit-test sanitizer-test gui-test clean bench fuzz

run: build
	./scripts/run-desktop $(BUILD)/src/korvanta-desktop

test: deps
	./scripts/test-all

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DKORVANTA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each.
fuzz: deps
	./scripts/fuzz $(FUZZ_SECONDS)

bench: build
	./scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
