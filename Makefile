# Corvalune: the two commands of the README and a few developer targets.
JOBS ?= $(shell nproc)
APPLET ?=
TEST_ENV = SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TZ=UTC

.PHONY: all deps build run test test-gcstress asan bench fuzz format format-check clean

all: build

deps:
	@bash scripts/install-deps

# The player and the developer tools; the test suite builds in build-asan/ only.
build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF >/dev/null
	@ninja -C build -j $(JOBS)

# The sample applet unless APPLET names another.
run: build
	@./build/corvalune $(if $(APPLET),$(APPLET),build/examples/hello.qza)

asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_SANITIZE=ON -DQZ_WERROR=ON >/dev/null
	@ninja -C build-asan -j $(JOBS)

test: asan
	@cd build-asan && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300

# The VM suite again with a full collection at every collector check: finds missing roots and stale stack pointers.
test-gcstress: deps
	@cmake -S . -B build-gcstress -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_SANITIZE=ON -DQZ_GC_STRESS=ON \
	  -DQZ_WERROR=ON >/dev/null
	@ninja -C build-gcstress -j $(JOBS) test_vm qzvm-run vm_fixtures
	@$(TEST_ENV) ./build-gcstress/tests/vm/test_vm --gtest_brief=1
	@cd build-gcstress && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300 -R '^vm\.'

# Every benchmark program: the executables named bench_* that bench/ builds (CMake's own folders left out).
bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_BENCH=ON -DQZ_BUILD_TESTS=OFF \
	  -DQZ_WERROR=ON >/dev/null
	@ninja -C build-bench -j $(JOBS)
	@status=0; \
	for b in $$(find build-bench/bench -name CMakeFiles -prune -o -type f -perm -u+x -name 'bench_*' -print | sort); do \
	  echo "bench: $${b##*/}"; "$$b" || { echo "bench: $${b##*/} FAILED"; status=1; }; \
	done; exit $$status

fuzz: deps
	@bash scripts/run-fuzz $(FUZZ_SECONDS)

format: deps
	@bash scripts/format

format-check: deps
	@bash scripts/format --check

clean:
	rm -rf build build-asan build-bench build-fuzz build-gcstress
