# Thin front end over CMake. `make test` and `make demo` install what they miss.
SHELL := /bin/bash
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build, the tests and the demo need.
PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libcairo2-dev libfreetype-dev libfontconfig-dev zlib1g-dev libdeflate-dev libisal-dev \
  fonts-dejavu-core libcups2-dev nlohmann-json3-dev libcli11-dev poppler-utils qpdf cups-daemon cups-client \
  locales clang libclang-rt-14-dev python3 python3-pytest dpkg-dev file man-db libsqlite3-dev

# Seconds each fuzz target runs: a few under `make test`, longer under `make fuzz`.
FUZZ_SECONDS ?= 300

.PHONY: all deps build build-asan build-fuzz test test-normal test-asan test-fuzz fuzz package \
  test-package install demo bench \
  bench-peers format clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages; run:"; \
	    echo "  sudo apt-get install -y" $$missing; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXLA_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)

# The fuzz targets of tests/fuzz, built by clang with libFuzzer and the sanitizers.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLA_FUZZ=ON \
	  -DVEXLA_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS) --target vexla_fuzz_targets

test-normal: build
	cd build && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	cd build-asan && ctest --output-on-failure -j$(JOBS)

test-fuzz: build-fuzz
	cmake -S . -B build-fuzz -DVEXLA_FUZZ_SECONDS=5 >/dev/null
	cd build-fuzz && ctest --output-on-failure -j$(JOBS)

# The Debian package, built apart with the system's prefix: build-package/package/*.deb
package: deps
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVEXLA_TESTS=OFF
	cmake --build build-package -j$(JOBS)
	cd build-package && cpack -G DEB

# Unpacks the package into a scratch root and uses it as an integrator would.
test-package: package
	tests/install/installed_tree_test.sh build-package build-package/package/vexla_*.deb

test: test-normal test-asan test-fuzz test-package

fuzz: build-fuzz
	cmake -S . -B build-fuzz -DVEXLA_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cd build-fuzz && ctest --output-on-failure -j$(JOBS)

install: build
	cmake --install build

demo: build
	./build/vexla demo

bench: build
	cmake --build build --target vexla_bench -j$(JOBS)
	./build/bench/vexla_bench
	for n in 100 1000 10000; do bench/cli_batch.sh $$n build; done

# vexla beside receiptline on the same receipt; needs node and npm (npm ci installs the
# locked receiptline once; nothing is downloaded while measuring).
bench-peers: build
	cmake --build build --target vexla_peer_receipts -j$(JOBS)
	[ -d bench/peers/node_modules/receiptline ] || (cd bench/peers && npm ci --no-audit --no-fund)
	bench/peers/run.sh build

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build build-asan build-fuzz build-package
