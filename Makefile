# Convenience wrapper around CMake. `make test` is what CI runs.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: deps build test run install bench fuzz clean

deps:
	./scripts/install-deps

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: deps build
	./scripts/demo $(BUILD)

# Both programs to $(PREFIX)/bin, the application pages to $(PREFIX)/share/doc/quillmote.
# The installed programs are stripped of their debug information; the build
# tree keeps its own for debugging.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILLMOTE_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	./scripts/bench build-bench

fuzz:
	./scripts/fuzz

clean:
	rm -rf $(BUILD) build-bench build-fuzz build-asan
