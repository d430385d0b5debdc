# Corvalune: the two commands of the README and a few developer targets.
JOBS ?= $(shell nproc)
APPLET ?=

.PHONY: all deps build run test test-gcstress asan bench fuzz format format-check clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C build -j $(JOBS)

run: build
	@./build/corvalune $(APPLET)

asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_SANITIZE=ON -DQZ_WERROR=ON >/dev/null
	@ninja -C build-asan -j $(JOBS)

test: asan
	@cd build-asan && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TZ=UTC \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

# The VM suite again with a full collection at every collector check: finds missing roots and stale stack pointers.
test-gcstress: deps
	@cmake -S . -B build-gcstress -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_SANITIZE=ON -DQZ_GC_STRESS=ON \
	  -DQZ_WERROR=ON >/dev/null
	@ninja -C build-gcstress -j $(JOBS) test_vm qzvm-run vm_fixtures
	@SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TZ=UTC ./build-gcstress/tests/vm/test_vm --gtest_brief=1
	@cd build-gcstress && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TZ=UTC \
	  ctest --output-on-failure -j $(JOBS) --timeout 300 -R '^vm\.'

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_BENCH=ON -DQZ_BUILD_TESTS=OFF \
	  -DQZ_WERROR=ON >/dev/null
	@ninja -C build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_* build-bench/bench/*/bench_*; do [ -x "$$b" ] && "$$b" || true; done

fuzz: deps
	@bash scripts/run-fuzz $(FUZZ_SECONDS)

format: deps
	@bash scripts/format

format-check: deps
	@bash scripts/format --check

clean:
	rm -rf build build-asan build-bench build-fuzz build-gcstress
