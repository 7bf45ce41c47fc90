# Top-level commands; see README.md.
JOBS ?= $(shell nproc)

.PHONY: deps test tsan release run bench clean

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

clean:
	rm -rf build
