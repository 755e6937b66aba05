SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

JOBS    ?= $(shell nproc)
WERROR  ?= OFF
SECONDS ?= 60

comma := ,

MAKEFLAGS += --no-print-directory

FUZZ_TARGETS  := $(basename $(notdir $(wildcard tests/fuzz/*.cpp)))
BENCH_TARGETS := $(basename $(notdir $(wildcard bench/*.cpp)))

# $(call configure,<build dir>,<build type>,<extra cmake arguments>)
configure = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=$(2) -DBOXLOOM_WERROR=$(WERROR) -DBOXLOOM_TEST_JOBS=$(JOBS) $(3)
# $(call compile,<build dir>,<extra build arguments>)
compile = cmake --build $(1) -j$(JOBS) $(2)
# $(call run_tests,<build dir>,<extra ctest arguments>)
run_tests = ctest --test-dir $(1) --output-on-failure -j$(JOBS) $(2)
# Under a sanitizer every process start is slow, so each suite executable
# runs its tests in JOBS shards (scripts/run-suites.sh) and ctest runs only
# the rest.
SUITES := unit_tests crypto_tests av1_tests v3c_tests accel_tests encoder_tests decoder_tests
SUITE_LABELS := ^(unit|crypto|av1|v3c|accel|encoder|decoder)$$
# $(call run_suites,<build dir>,<gtest filter>)
run_suites = scripts/run-suites.sh $(1) $(JOBS) '$(2)' $(SUITES)

.PHONY: setup build test sanitize tsan fuzz fuzz-run bench-build bench demo clean

setup:
	@scripts/setup.sh

# The test build is the build users make: optimised, without debug
# information, every shared library linked so that it names all it needs.
# The checker builds below keep debug information for their reports.
build: setup
	$(call configure,build,Release)
	$(call compile,build)

test: build
	$(call run_tests,build,--no-tests=error)

# One clang build under AddressSanitizer and UndefinedBehaviorSanitizer
# serves the suites and the fuzz targets alike; each step builds only what
# it runs. The checks that build against an install run in the test build
# only.
configure_asan = $(call configure,build-asan,Debug,-DCMAKE_CXX_COMPILER=clang++ -DBOXLOOM_FUZZ=ON)

sanitize: setup
	$(configure_asan)
	$(call compile,build-asan,--target suites)
	export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1; \
		$(call run_suites,build-asan,*) && $(call run_tests,build-asan,-LE '$(SUITE_LABELS)')

tsan: setup
	$(call configure,build-tsan,Debug,-DBOXLOOM_SANITIZE=thread)
	$(call compile,build-tsan,--target suites)
	export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp; \
		$(call run_suites,build-tsan,Concurrent*)

fuzz: setup
	$(configure_asan)
	$(call compile,build-asan,--target fuzz_targets)

fuzz-run: fuzz
	scripts/fuzz-run.sh $(SECONDS) $(JOBS) $(FUZZ_TARGETS)

# The benchmarks are built in the test build, whose library they time.
bench-build: setup
	$(call configure,build,Release,-DBOXLOOM_BENCH=ON)
	$(call compile,build,--target benchmarks)

bench: bench-build
	@for target in $(BENCH_TARGETS); do build/bench/$$target; done

DEMO_SAMPLE := tests/data/demo

# The demonstration needs the library and its host only: configured apart,
# without tests, plug-ins or GPU libraries, they build in about a minute.
demo:
	@scripts/setup.sh --demo
	$(call configure,build-demo,Release,-DBUILD_TESTING=OFF -DBOXLOOM_CRYPTO=OFF -DBOXLOOM_GPU=OFF)
	$(call compile,build-demo,--target cmaf_demo)
	build-demo/bin/cmaf_demo --out build-demo/demo --h264 $(DEMO_SAMPLE)/demo.h264 --size 320x180 --fps 25 \
		--aac $(DEMO_SAMPLE)/demo.aac

clean:
	rm -rf build build-asan build-tsan build-demo
