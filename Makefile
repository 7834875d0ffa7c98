# The two commands of the README: `make run` and `make test`.
# Every target first installs what a fresh Debian machine lacks.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 15
MACHINE := $(CURDIR)/build/machine

PACKAGES := build-essential cmake ninja-build pkg-config libgtest-dev libarchive-dev \
            libarchive-tools libedit-dev clang libclang-rt-14-dev regina-rexx

.PHONY: all deps build test test-plain test-asan fuzz run bench format clean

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

test-plain: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps build-asan/build.ninja
	ninja -C build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Each target runs from its seed corpus for a fixed time; a crash fails the run.
fuzz: deps build-fuzz/build.ninja
	ninja -C build-fuzz -j $(JOBS)
	@set -e; for f in build-fuzz/*_fuzz; do \
	    [ -x "$$f" ] || continue; name=$$(basename $$f); \
	    seeds=$$(find . -path ./build\* -prune -o -type d -path "*/fuzz_seeds/$$name" -print | head -1); \
	    work=$$(mktemp -d); [ -n "$$seeds" ] && cp -r $$seeds/. $$work/; \
	    echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
	    ASAN_OPTIONS=detect_leaks=1 $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	        -print_final_stats=1 -artifact_prefix=build-fuzz/ $$work >build-fuzz/$$name.log 2>&1 \
	        || { tail -40 build-fuzz/$$name.log; rm -rf $$work; exit 1; }; \
	    grep -E '^(stat::number_of_executed_units|Done)' build-fuzz/$$name.log || true; \
	    rm -rf $$work; \
	done

run: build
	@sample/mkmachine.sh "$(MACHINE)" "$(CURDIR)/build/kelvane-install" "$(CURDIR)/build/kit"
	@cd "$(MACHINE)/E/KIT" && exec env -i HOME="$$HOME" TERM="$${TERM:-vt100}" \
	    PATH="$(MACHINE)/C/opt/dcelocal/bin:/usr/bin:/bin" VYR_MACHINE="$(MACHINE)" ./INSTALL

bench: build
	@for b in build/*_perftest; do [ -x "$$b" ] && "$$b" || exit 1; done

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf build build-asan build-fuzz
