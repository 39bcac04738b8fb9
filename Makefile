# The README's commands. Every target installs what it needs first.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
FUZZ_SECONDS ?= 10
# Where `make install` puts the program, its desktop file and its icon;
# DESTDIR, when given, is put before it (a package's staging folder).
PREFIX ?= $(HOME)/.local
# The test hooks (OSTRAKON_TEST_HOOKS) are named on every configure line:
# a build folder configured before keeps its cached value otherwise.
TEST_TREE := $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DOSTRAKON_SHARED_CORE=ON -DOSTRAKON_TEST_HOOKS=ON
USER_TREE := $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAKON_TESTS=OFF -DOSTRAKON_TEST_HOOKS=OFF

.PHONY: all deps test-deps run install uninstall test unit tsan build-fuzz fuzz-smoke fuzz bench format tidy clean

all: test

# What building and running the program need; the test targets add what the
# tests, the fuzz runs and the checks need, `make bench` what it compares with.
deps:
	@bash scripts/install-deps

test-deps:
	@bash scripts/install-deps --test

build/asan/build.ninja: test-deps
	cmake -S . -B build/asan $(TEST_TREE) -DOSTRAKON_ASAN=ON

# The application window. Without a display (a server, CI) it runs under
# xvfb-run, without a session bus under dbus-run-session (the application
# registers its id there); RUN_ARGS go to the executable.
run: deps
	cmake -S . -B build/run $(USER_TREE)
	cmake --build build/run -j $(JOBS) --target ostrakon
	@bus=; if [ -z "$$DBUS_SESSION_BUS_ADDRESS" ] && [ ! -S "$${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then \
	  bus="dbus-run-session --"; \
	fi; \
	if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  $$bus ./build/run/ostrakon $(RUN_ARGS); \
	else \
	  xvfb-run -a -s "-screen 0 1600x1000x24" $$bus ./build/run/ostrakon $(RUN_ARGS); \
	fi

# Debug build with ASan+UBSan, every ctest test (unit and peer), the
# concurrency tests again under TSan, then the fuzz smoke runs.
# The program as `make run` builds it, installed under PREFIX: the desktop
# then lists it and offers it as the handler of mail links. The files written
# (DESTDIR included) are recorded in build/run/installed-files.txt for
# `make uninstall`.
install: deps
	cmake -S . -B build/run $(USER_TREE)
	cmake --build build/run -j $(JOBS) --target ostrakon
	DESTDIR="$(DESTDIR)" cmake --install build/run --prefix "$(PREFIX)"
	DESTDIR="$(DESTDIR)" cmake -DMODE=record -DMANIFEST="$(CURDIR)/build/run/install_manifest.txt" \
	  -DRECORD="$(CURDIR)/build/run/installed-files.txt" -P cmake/InstallRecord.cmake
	@if [ -z "$(DESTDIR)" ]; then update-desktop-database -q "$(PREFIX)/share/applications" || true; fi

uninstall:
	cmake -DMODE=remove -DRECORD="$(CURDIR)/build/run/installed-files.txt" -P cmake/InstallRecord.cmake
	@if [ -z "$(DESTDIR)" ] && [ -d "$(PREFIX)/share/applications" ]; then \
	  update-desktop-database -q "$(PREFIX)/share/applications" || true; \
	fi

test: test-deps
	cmake -S . -B build/asan $(TEST_TREE) -DOSTRAKON_ASAN=ON
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory fuzz-smoke

unit: test-deps
	cmake -S . -B build/asan $(TEST_TREE) -DOSTRAKON_ASAN=ON
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS) -LE peer

tsan: test-deps
	cmake -S . -B build/tsan $(TEST_TREE) -DOSTRAKON_TSAN=ON
	@# Only the concurrency tests run under TSan, so build only those.
	@targets=$$(ninja -C build/tsan -t targets all | grep -o '^[A-Za-z0-9_]*_concurrency_test:' | tr -d ':' | sort -u); \
	if [ -n "$$targets" ]; then cmake --build build/tsan -j $(JOBS) --target $$targets; fi
	G_SLICE=always-malloc TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -L concurrency --no-tests=ignore

build-fuzz: test-deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DOSTRAKON_DEBUG_FLAGS="-O1 -g1" \
	  -DOSTRAKON_FUZZ=ON -DOSTRAKON_TESTS=OFF -DOSTRAKON_TEST_HOOKS=OFF
	cmake --build build/fuzz -j $(JOBS)

fuzz-smoke: build-fuzz
	bash scripts/fuzz-run build/fuzz $(FUZZ_SECONDS)

fuzz: build-fuzz
	bash scripts/fuzz-run build/fuzz 300

bench:
	@bash scripts/install-deps --bench
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DOSTRAKON_TESTS=OFF \
	  -DOSTRAKON_BENCH=ON -DOSTRAKON_TEST_HOOKS=ON
	cmake --build build/release -j $(JOBS)
	bash scripts/bench-run build/release build/bench

format: test-deps
	find core shell testing tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

tidy: build/asan/build.ninja
	find core/src -name '*.cpp' | xargs -r clang-tidy -p build/asan --quiet

clean:
	rm -rf build
