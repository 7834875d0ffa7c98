# The two commands of the README: `make run` and `make test`; then
# `make install`, `make install-strip` and `make uninstall` (PREFIX,
# DESTDIR), `make check` (= test) and `make deb`.
# Every target first installs what a fresh Debian machine lacks.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 15
MACHINE := $(CURDIR)/build/machine
PREFIX ?= /usr/local
DESTDIR ?=

PACKAGES := build-essential cmake ninja-build pkg-config libgtest-dev libarchive-dev \
            libarchive-tools xz-utils zstd lz4 libedit-dev zlib1g-dev python3 libisal-dev liblzma-dev libzstd-dev clang \
            libclang-rt-14-dev regina-rexx \
            dpkg-dev lintian groff-base mandoc libgit2-dev ansible-core

.PHONY: all deps build test check test-plain test-asan fuzz run install install-strip uninstall \
        deb bench format clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    if [ "$$(id -u)" = 0 ]; then \
	        echo "installing:$$missing"; \
	        export DEBIAN_FRONTEND=noninteractive; \
	        apt-get update -qq && apt-get install -y -qq $$missing </dev/null; \
	    else \
	        echo "missing packages; run as root:"; \
	        echo "    apt-get install -y$$missing"; exit 1; \
	    fi; \
	fi

build/build.ninja: | deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	ninja -C build -j $(JOBS)

build-asan/build.ninja: | deps
	CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON

build-fuzz/build.ninja: | deps
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON

test: test-plain test-asan fuzz

check: test

test-plain: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps build-asan/build.ninja
	ninja -C build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/testing/lsan.supp:print_suppressions=0 \
	    ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The targets run side by side, each from its seed corpus for a fixed time;
# a crash in any fails the run.
fuzz: deps build-fuzz/build.ninja
	ninja -C build-fuzz -j $(JOBS)
	@ls build-fuzz/*_fuzz | xargs -P $(JOBS) -I{} testing/fuzz.sh {} $(FUZZ_SECONDS)

run: deps build/build.ninja
	@ninja -C build -j $(JOBS) kelvane-install
	@sample/mkmachine.sh "$(MACHINE)" "$(CURDIR)/build/kelvane-install" "$(CURDIR)/build/kit"
	@cd "$(MACHINE)/E/KIT" && exec env -i HOME="$$HOME" TERM="$${TERM:-vt100}" \
	    PATH="$(MACHINE)/C/opt/dcelocal/bin:/usr/bin:/bin" VYR_MACHINE="$(MACHINE)" ./INSTALL

# Installs what `cmake --install` installs: the program, its manual page,
# the copyright and the changelog, the bash completion, the sample kit and
# its machine maker.
INSTALLED := kelvane-install manpage changelog kit
install: deps build/build.ninja
	ninja -C build -j $(JOBS) $(INSTALLED)
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

install-strip: deps build/build.ninja
	ninja -C build -j $(JOBS) $(INSTALLED)
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

uninstall: deps build/build.ninja
	ninja -C build -j $(JOBS) $(INSTALLED)
	dist/uninstall.sh build "$(PREFIX)" "$(DESTDIR)"

# The package's build: Debian's own flags, hardening included, and no
# build type, so that they alone apply; CPack packages it.
build-deb/build.ninja: | deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=None -DKV_TESTS=OFF -DKV_BENCH=OFF \
	    -DCMAKE_INSTALL_PREFIX=/usr

deb: deps build-deb/build.ninja
	ninja -C build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB
	@ls build-deb/*.deb

# Every benchmark runs and reports, whatever the one before it showed: a
# figure over its target is reported, never a failure of the build; a
# benchmark whose own runs went wrong is named at the end.
bench: build
	@failed=""; for b in build/*_perftest; do \
	    [ -x "$$b" ] || continue; \
	    echo "== $$(basename $$b)"; \
	    "$$b" || failed="$$failed $$(basename $$b)"; \
	done; \
	if [ -n "$$failed" ]; then echo "benchmarks with a failed run:$$failed"; fi

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf build build-asan build-fuzz build-deb
