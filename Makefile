# Front door: `make demo` renders the demo phrase, `make test` builds and runs every test.
# Both install what they need first (Debian packages, as root).

CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test tsan asan bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	$(CMAKE) --preset linux >/dev/null
	$(CMAKE) --build --preset linux -j $(JOBS)

demo: build
	@bash scripts/demo.sh build/linux

test: build tsan asan
	ctest --preset linux -j $(JOBS)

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

bench: deps
	$(CMAKE) --preset linux-bench >/dev/null
	$(CMAKE) --build --preset linux-bench -j $(JOBS) --target engine_bench
	build/linux-bench/bench/engine_bench

clean:
	rm -rf build
