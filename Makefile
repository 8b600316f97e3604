# Thin front end over CMake. `make test` and `make demo` install what they miss.
SHELL := /bin/bash
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build, the tests and the demo need.
PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libcairo2-dev libfreetype-dev libfontconfig-dev zlib1g-dev libdeflate-dev libisal-dev \
  fonts-dejavu-core libcups2-dev nlohmann-json3-dev libcli11-dev poppler-utils qpdf cups-daemon cups-client \
  locales clang libclang-rt-14-dev python3 python3-pytest dpkg-dev file man-db \
  debhelper dh-python lintian bash-completion debootstrap systemd libsqlite3-dev libssl-dev

# Warnings are errors in `make test` (and so in CI), where the compilers are Debian 12's; a
# user's `make build` or `make demo` only shows them. WERROR=ON makes them errors anywhere.
WERROR ?= OFF
test: WERROR = ON
build-types: WERROR = ON

# Seconds each fuzz target runs: a few under `make test`, longer under `make fuzz`.
FUZZ_SECONDS ?= 300

.PHONY: all deps build build-asan build-fuzz build-release build-types test test-normal test-asan test-fuzz fuzz package \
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
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLA_WERROR=$(WERROR)
	cmake --build build -j$(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXLA_SANITIZE=ON -DVEXLA_WERROR=$(WERROR)
	cmake --build build-asan -j$(JOBS)

# The fuzz targets of tests/fuzz, built by clang with libFuzzer and the sanitizers.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLA_FUZZ=ON \
	  -DVEXLA_TESTS=OFF -DVEXLA_WERROR=$(WERROR)
	cmake --build build-fuzz -j$(JOBS) --target vexla_fuzz_targets

# GCC 12's optimiser at -O3 warns where RelWithDebInfo's -O2 does not: every change is built
# so under `make test` (the other build types: make build-types).
build-release: deps
	cmake -S . -B build-gcc-release -DCMAKE_BUILD_TYPE=Release -DVEXLA_WERROR=$(WERROR)
	cmake --build build-gcc-release -j$(JOBS)

test-normal: build
	cd build && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	cd build-asan && ctest --output-on-failure -j$(JOBS)

test-fuzz: build-fuzz
	cmake -S . -B build-fuzz -DVEXLA_FUZZ_SECONDS=5 >/dev/null
	cd build-fuzz && ctest --output-on-failure -j$(JOBS)

# The Debian packages (debian/), built by dpkg-buildpackage from a copy of the tree:
# build-package/*.deb. lintian runs on them in test-package.
VERSION := $(shell sed -n 's/^project.vexla VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package: deps
	rm -rf build-package && mkdir -p build-package/vexla-$(VERSION)
	tar --exclude='./build*' --exclude=./.git --exclude=./demo -cf - . | \
	  tar -xf - -C build-package/vexla-$(VERSION)
	cd build-package/vexla-$(VERSION) && dpkg-buildpackage -b -us -uc -j$(JOBS)

# The package of the previous layout (one CPack package holding everything), which the
# packages must upgrade: built once from the last commit that made it, into build-previous/.
PREVIOUS_COMMIT := 468b53e
PREVIOUS_DEB := build-previous/obj/package/vexla_1.0.0_$(shell dpkg --print-architecture).deb
$(PREVIOUS_DEB):
	rm -rf build-previous && mkdir -p build-previous/src
	git archive $(PREVIOUS_COMMIT) | tar -x -C build-previous/src
	cmake -S build-previous/src -B build-previous/obj -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=/usr -DVEXLA_TESTS=OFF
	cmake --build build-previous/obj -j$(JOBS)
	cd build-previous/obj && cpack -G DEB

# lintian on every package (an override names its reason); the packages' files checked for
# empty run path entries; the packages unpacked into a scratch root and used as an integrator
# would; installed, upgraded, removed and purged in a Debian 12 chroot.
DEBS = $(foreach p,libvexla1 libvexla-dev vexla python3-vexla,build-package/$(p)_*.deb)
test-package: package $(PREVIOUS_DEB)
	[ "$$(cd debian && dpkg-parsechangelog -l changelog -S Version | sed 's/-[^-]*$$//')" = "$(VERSION)" ] || \
	  { echo "debian/changelog does not give the version $(VERSION) of CMakeLists.txt" >&2; exit 1; }
	lintian --fail-on error,warning --display-level '>=info' --pedantic build-package/*.changes
	rm -rf build-package/unpacked && for deb in build-package/*.deb; do dpkg -x $$deb build-package/unpacked; done
	tests/install/runpath_test.sh build-package/unpacked
	tests/install/installed_tree_test.sh build-package/vexla-$(VERSION)/obj $(DEBS)
	tests/install/package_lifecycle_test.sh build-chroot $(PREVIOUS_DEB) $(DEBS)

test: test-normal test-asan test-fuzz build-release test-package

# Every other build type, with GCC and with Clang, each in a folder of its own, built and
# tested with warnings as errors (build-asan is another Debug build, with the sanitizers).
BUILD_TYPES := gcc:Release gcc:MinSizeRel gcc:Debug clang:Release clang:RelWithDebInfo
build-types: deps
	set -e; for pair in $(BUILD_TYPES); do \
	  compiler=$${pair%%:*}; type=$${pair##*:}; dir=build-$$compiler-$$(tr A-Z a-z <<<"$$type"); \
	  if [ $$compiler = clang ]; then cc=clang cxx=clang++; else cc=gcc cxx=g++; fi; \
	  CC=$$cc CXX=$$cxx cmake -S . -B $$dir -DCMAKE_BUILD_TYPE=$$type -DVEXLA_WERROR=$(WERROR); \
	  cmake --build $$dir -j$(JOBS); \
	  (cd $$dir && ctest --output-on-failure -j$(JOBS)); \
	done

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
	rm -rf build build-asan build-fuzz build-package build-previous build-chroot build-gcc-* build-clang-*
