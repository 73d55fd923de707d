# The two commands of README: `make run` and `make test`. Both install what is
# missing first, so they work on a fresh Debian 12 machine.
.PHONY: run test deps deps-run deps-fuzz deps-deb deb deb-test build build-run build-asan build-fuzz test-default test-asan test-fuzz fuzz screenshots bench soak monkey clean

JOBS ?= $(shell nproc)

# `make run` needs only the program: its packages, and the one target. A tree
# it configures first leaves the tests and benchmarks out; `make test` brings
# in their packages and turns them on.
deps-run:
	bash scripts/install-deps.sh run

deps:
	bash scripts/install-deps.sh

deps-fuzz:
	bash scripts/install-deps.sh fuzz

deps-deb:
	bash scripts/install-deps.sh deb

build-run: deps-run
	if [ -f build/default/CMakeCache.txt ]; then cmake --preset default; \
	else cmake --preset default -DTOVRA_BUILD_TESTS=OFF; fi
	cmake --build --preset default -j $(JOBS) --target tovra

build: deps
	cmake --preset default -DTOVRA_BUILD_TESTS=ON
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan -DTOVRA_BUILD_TESTS=ON
	cmake --build --preset asan -j $(JOBS)

# With a display: the window, against the in-process demo service. Without
# one: the same engine on the terminal, connecting at once (Ctrl+C quits).
run: build-run
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
		echo "make run: no display; running headless (stage and traffic lines; Ctrl+C disconnects and quits)"; \
		./build/default/bin/tovra --demo --headless --connect $(ARGS); \
	else \
		./build/default/bin/tovra --demo $(ARGS); \
	fi

# The fuzz targets: clang with libFuzzer, ASan and UBSan (the product itself
# is built by g++). Each runs FUZZ_RUNS inputs or FUZZ_SECONDS, whichever
# ends first, FUZZ_JOBS at a time.
FUZZ_SECONDS ?= 1800
FUZZ_RUNS ?= 10000000
FUZZ_JOBS ?= 4
SOAK_MINUTES ?= 10
build-fuzz: deps-fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: build-fuzz
	FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_JOBS=$(FUZZ_JOBS) bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

# A few seconds of each (by hand; `make test` replays every target's seed
# corpus in the g++ builds, so the targets always compile and run).
test-fuzz: build-fuzz
	FUZZ_JOBS=$(FUZZ_JOBS) bash scripts/run-fuzz.sh build/fuzz 3

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test: test-default test-asan

screenshots: build
	QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software ./build/default/bin/tovra-screenshots screenshots

bench: build
	bash bench/run.sh

# Ten minutes of the connection engine with the watchdog and a server that
# fails every minute: memory, descriptors and rebuilds (SOAK_MINUTES=10).
soak: build
	./build/default/bench/bench_soak $(SOAK_MINUTES)

# The Debian packages (tovra, tovra-tunneld) from debian/, checked by
# lintian, in build/deb. `make deb-test` then installs them on this machine
# (root), checks what they set up and purges them again: a check of its own,
# not part of `make test`, because it builds the whole client once more.
deb: deps-deb
	bash scripts/make-deb.sh $(JOBS)

deb-test: deb
	bash tests/install/package_test.sh build/deb

# The real program's sanitizer build under Xvfb with a tray host, random user
# actions and a misbehaving stand-in for MONKEY_MINUTES (default 30); fails on
# any sanitizer report, crash or hang. MONKEY_SEED replays a run's actions.
MONKEY_MINUTES ?= 30
MONKEY_SEED ?=
monkey: build-asan
	python3 tests/monkey/monkey.py --binary build/asan/bin/tovra --minutes $(MONKEY_MINUTES) $(if $(MONKEY_SEED),--seed $(MONKEY_SEED))

clean:
	rm -rf build
