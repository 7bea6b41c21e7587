# Thin wrapper around CMake. `make run` converts the sample chart,
# `make test` runs the whole test suite; both install what is missing first.

BUILD ?= build
PARVEL = $(BUILD)/parvel
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test build deps test-deps clean

all: build

deps:
	@sh scripts/install-deps build >&2

test-deps:
	@sh scripts/install-deps test >&2

# Build chatter goes to standard error, so that `make run > chart.tex`
# holds only the converted chart.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >&2
	@cmake --build $(BUILD) -j $(JOBS) >&2

run: build
	@$(PARVEL) < examples/chart.msc

test: test-deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
