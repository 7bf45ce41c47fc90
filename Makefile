# Top-level commands; see README.md.
JOBS ?= $(shell nproc)

.PHONY: deps test tsan release run bench fuzz clean

deps:
	@bash scripts/install-deps.sh

test: deps
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: release
	@bash scripts/run.sh

bench: release
	@bash scripts/bench.sh

# Builds every libFuzzer target with clang and runs each for FUZZ_TIME seconds;
# FUZZ_TARGETS limits the run to the named targets, FUZZ_JOBS runs that many at once.
FUZZ_TIME ?= 60
FUZZ_TARGETS ?=
FUZZ_JOBS ?= 1
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_TIME=$(FUZZ_TIME) FUZZ_TARGETS="$(FUZZ_TARGETS)" FUZZ_JOBS=$(FUZZ_JOBS) bash scripts/fuzz.sh build/fuzz

clean:
	rm -rf build
