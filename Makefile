# Front door: `make demo` renders the demo phrase, `make test` builds and runs every test.
# Both install what they need first (Debian packages, as root): make build,
# demo and install only the build's packages, make test the tests' too.
# `make install` puts the plug-in and the renderer into the user's folders
# (PREFIX=/usr/local and DESTDIR for system folders; see scripts/install.sh).

CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Benchmarks run on one core (the last) where taskset is there.
PIN ?= $(shell command -v taskset >/dev/null && echo taskset -c $$(( $$(nproc) - 1 )))

.PHONY: all deps deps-build build install demo test tsan asan fuzz-build fuzz-short fuzz soak dlls windows bench bench-peers clean

all: build

# The packages the tests need (and the build's).
deps:
	@bash scripts/install-deps.sh test

deps-build:
	@bash scripts/install-deps.sh build

build: deps-build
	$(CMAKE) --preset linux >/dev/null
	$(CMAKE) --build --preset linux -j $(JOBS)

demo: build
	@bash scripts/demo.sh build/linux

install: build
	@PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" bash scripts/install.sh build/linux

test: deps build tsan asan windows fuzz-short
	$(CMAKE) --preset linux -DENSEMBLIX_TESTS=ON >/dev/null
	$(CMAKE) --build --preset linux -j $(JOBS)
	ctest --preset linux -j $(JOBS)

# The 32-bit and 64-bit Windows DLLs (build/win32, build/win64) and their tests.
dlls: deps
	$(CMAKE) --preset win32 >/dev/null
	$(CMAKE) --build --preset win32 -j $(JOBS)
	$(CMAKE) --preset win64 >/dev/null
	$(CMAKE) --build --preset win64 -j $(JOBS)

# Those tests under Wine, the 32-bit ones under 32-bit Wine, the 64-bit ones under 64-bit Wine.
windows: dlls
	bash scripts/windows-tests.sh $(JOBS)

# Parameter calls against processing, under ThreadSanitizer.
tsan: deps
	$(CMAKE) --preset tsan >/dev/null
	$(CMAKE) --build --preset tsan -j $(JOBS)
	ctest --preset tsan

# The module and engine tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	$(CMAKE) --preset asan >/dev/null
	$(CMAKE) --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The libFuzzer targets (clang): a short run in `make test`, a long one on demand.
FUZZ_SECONDS ?= 900
fuzz-build: deps
	$(CMAKE) --preset fuzz -DENSEMBLIX_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) >/dev/null
	$(CMAKE) --build --preset fuzz -j $(JOBS)

fuzz-short: FUZZ_TEST_SECONDS = 12
fuzz-short: fuzz-build
	ctest --preset fuzz -j 2

fuzz: FUZZ_TEST_SECONDS = $(FUZZ_SECONDS)
fuzz: fuzz-build
	ctest --preset fuzz -j 2 --timeout $$(( $(FUZZ_SECONDS) + 120 ))

# One hour of audio through 32 voices at 44.1 and 96 kHz (a minute in `make test`).
SOAK_SECONDS ?= 3600
soak: deps build
	build/linux/tests/validate/validate --only soak --soak-seconds $(SOAK_SECONDS)

# The engine's cost table (voices x channels x rates, block sizes) and its
# bytes per instance, then the VST 3 block path against the core's, on one core; bench/ComponentBench times the per-sample
# components alone (build/linux-bench/bench/component_bench).
bench: deps
	$(CMAKE) --preset linux-bench >/dev/null
	$(CMAKE) --build --preset linux-bench -j $(JOBS) --target engine_bench component_bench vst3_bench
	$(PIN) build/linux-bench/bench/engine_bench
	$(PIN) build/linux-bench/bench/vst3_bench

# ensemblix-render against a plain LADSPA chorus on one 60 s vocal; installs
# the peer's packages itself.
bench-peers: deps build
	@bash scripts/bench-peers.sh build/linux

clean:
	rm -rf build
