# The two commands a newcomer needs: `make run` and `make test`. Both install what they need first.
BUILD ?= build
# The demo: the shell pointed at the local demo host (config/demo.json), with its own identifier. A
# second executable of the normal build.
DEMO = $(BUILD)/src/korvanta-desktop-demo
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PACKAGE_BUILD ?= build-package
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60

.PHONY: run test deps build build-demo screenshots clean bench package fuzz

run: build-demo
	./scripts/run-demo $(DEMO)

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

build-demo: deps
	cmake -S . -B $(BUILD) -G Ninja -DKORVANTA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target korvanta-desktop-demo

# Walks the tour and, when every step passed, refreshes the README's screenshots from it.
screenshots: build-demo
	python3 tools/demo-tour/tour.py --shell $(DEMO) --out artifacts/tour
	mkdir -p docs/screenshots
	cp artifacts/tour/*.png docs/screenshots/

bench: build
	./scripts/run-benchmarks $(BUILD)

# The .deb and the bundle tarball of the shipped document, in $(PACKAGE_BUILD)/packages. Signed releases
# come from scripts/release.
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DKORVANTA_TESTS=OFF -DKORVANTA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -B packages

clean:
	rm -rf $(BUILD) build-demo $(ASAN_BUILD) $(TSAN_BUILD) $(PACKAGE_BUILD) build-fuzz
