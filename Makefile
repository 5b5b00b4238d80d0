# The README's commands: make run plays, make test is the everyday check
# after every change, make ci the full run (.ci/run runs both).
JOBS := $(shell nproc)

SHELL := /bin/bash
.PHONY: run test ci deps ci-deps build bench frame-bench clean

# The game alone: only its packages and its own target, nothing for the
# tests, benchmarks or tools.
run:
	@scripts/install-deps.sh run
	cmake --preset game >/dev/null
	cmake --build --preset game -j $(JOBS) --target kestrel
	./build/game/kestrel

deps:
	@scripts/install-deps.sh test

ci-deps:
	@scripts/install-deps.sh ci

build:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# ctest's closing lines, as one line: "N passed, N failed" (", N skipped").
SUMMARY := awk '/tests passed, [0-9]+ tests failed out of/ { failed = $$4; total = $$NF } \
                / \(Skipped\)$$/ { skipped++ } \
                END { printf "%d passed, %d failed", total - failed - skipped, failed; \
                      if (skipped) printf ", %d skipped", skipped; print "" }'
# A preset's whole suite, then its summary line.
SUITE = set -o pipefail; ctest --preset $(1) -j $(JOBS) $(2) 2>&1 | tee build/$(1)/ctest.log; \
        status=$$?; $(SUMMARY) build/$(1)/ctest.log; exit $$status

# The everyday command: the release build, the style, clang-tidy on what this
# branch changes, and the whole release suite.
test: deps build
	@$(MAKE) --no-print-directory lint-changed
	@$(call SUITE,release,-LE web)

# Everything else, each step timed; a failed step does not stop the others.
# The package check comes last.
CI_STEPS := sanitize tsan fuzz terrain-builds avx512-emu-where-needed system-raylib plain-builds readme-recipes \
            power-cut web-test package-check
ci: ci-deps
	@passed=0; failed=0; \
	for step in $(CI_STEPS); do \
	    start=$$(date +%s); \
	    if $(MAKE) --no-print-directory $$step; then passed=$$((passed + 1)); verdict=passed; \
	    else failed=$$((failed + 1)); verdict=FAILED; fi; \
	    echo "make ci: $$step $$verdict in $$(( $$(date +%s) - start )) s"; \
	done; \
	echo "make ci: $$passed of $$((passed + failed)) steps passed"; [ $$failed -eq 0 ]

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
.PHONY: sanitize terrain-builds plain-builds readme-recipes
sanitize:
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	@$(call SUITE,sanitize)

# The terrain tests again in every build that could change a bit of the world.
terrain-builds:
	@for p in debug native clang; do \
	    cmake --preset $$p >/dev/null && \
	    cmake --build --preset $$p -j $(JOBS) --target test_terrain && \
	    ctest --preset $$p -j $(JOBS) -R '^Terrain' || exit 1; \
	done

# A plain CMake build, as a packager runs one, in every build type, with and
# without Debian's flags, with both compilers: the programs alone.
plain-builds:
	tests/plain_builds.sh $(JOBS)

# The README's install recipe and package commands, read out of the README.
readme-recipes:
	tests/readme_test.sh

# The terrain tests once more in an emulated processor that has AVX-512
# (Bochs), so that the AVX-512 kernel is tested on every machine;
# scripts/avx512-emu/run-avx512.sh says how. make ci runs it only where the
# processor lacks AVX-512: elsewhere the release suite ran those cases for real.
AVX512_NATIVE := $(shell grep -qw avx512f /proc/cpuinfo && grep -qw avx512vl /proc/cpuinfo && \
    grep -qw avx512bw /proc/cpuinfo && grep -qw avx512dq /proc/cpuinfo && echo yes)
.PHONY: avx512-emu avx512-emu-where-needed
avx512-emu-where-needed:
	@$(if $(AVX512_NATIVE),echo "avx512-emu: not needed: this processor has AVX-512",$(MAKE) --no-print-directory avx512-emu)

avx512-emu: build
	cmake --build --preset release -j $(JOBS) --target test_terrain_static
	scripts/avx512-emu/run-avx512.sh build/release/tests/test_terrain_static

# The code's style and the checks that find real bugs: clang-format
# (.clang-format) over the whole tree, and clang-tidy (.clang-tidy, with the
# clang build's compile commands) over the game's, the layer's and the
# tools' sources. make test runs clang-tidy on the sources this branch
# changes: those changed since it left main, or on main those the last
# commit changes, and what the working tree changes or adds on top (the
# whole set takes some minutes on two cores); make lint runs it on every one.
TIDY_SOURCES := $(wildcard game/*.cpp game/*/*.cpp platform/*.cpp tools/*.cpp)
LINT_BASE = $(shell main=$$(git rev-parse -q --verify main || git rev-parse -q --verify origin/main); \
                    if [ "$$(git rev-parse --abbrev-ref HEAD)" != main ] && [ -n "$$main" ]; \
                    then git merge-base HEAD $$main; else git rev-parse -q --verify HEAD~1; fi)
CHANGED_SOURCES = $(filter $(TIDY_SOURCES),$(if $(LINT_BASE), \
    $(shell git diff --name-only $(LINT_BASE); git ls-files --others --exclude-standard), $(TIDY_SOURCES)))
.PHONY: lint lint-changed format-check
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

lint: format-check
	cmake --preset clang >/dev/null
	echo $(TIDY_SOURCES) | xargs -P $(JOBS) -n 1 clang-tidy -p build/clang --quiet 2>/dev/null

lint-changed: format-check
	cmake --preset clang >/dev/null
	@echo "clang-tidy: $(words $(CHANGED_SOURCES)) changed sources"
	@[ -z "$(strip $(CHANGED_SOURCES))" ] || echo $(CHANGED_SOURCES) | xargs -P $(JOBS) -n 1 clang-tidy -p build/clang --quiet 2>/dev/null

# The world tools run on every core: their tests again under ThreadSanitizer.
TOOL_TESTS := '^(MapTool|CheckTool|ToolLinks)\.'
.PHONY: tsan
tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target test_map_tool test_check_tool
	ctest --preset tsan -j $(JOBS) -R $(TOOL_TESTS)

# Each fuzz target replays its corpus and then runs for FUZZ_SECONDS more,
# on a copy of the corpus so that what it finds stays out of the tree.
FUZZ_SECONDS := 30
FUZZ_TARGETS := fuzz_chunk:tests/chunk_corpus fuzz_world_record:tests/record_corpus \
                fuzz_recording:tests/recording_corpus
.PHONY: fuzz
fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target $(foreach t,$(FUZZ_TARGETS),$(firstword $(subst :, ,$(t))))
	@for t in $(FUZZ_TARGETS); do \
	    target=$${t%%:*}; corpus=$${t#*:}; scratch=$$(mktemp -d); \
	    cp -r $$corpus/. $$scratch/ && \
	    build/fuzz/tests/$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$scratch 2>&1 | tail -n 3; \
	    status=$${PIPESTATUS[0]}; rm -rf $$scratch; [ $$status -eq 0 ] || exit $$status; \
	done

# The game built as against an installed raylib 5.0 (KESTREL_SYSTEM_RAYLIB),
# so that build cannot rot: our own layer stands in for raylib, installed into
# a scratch prefix with a CMake package and a pkg-config file that report
# 4.5.0, as raylib 5.0's own do. The stand-in carries no test interface.
STANDIN := $(CURDIR)/build/standin
.PHONY: system-raylib
system-raylib:
	cmake -S platform/standin -B $(STANDIN)/build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(STANDIN)/prefix >/dev/null
	cmake --build $(STANDIN)/build -j $(JOBS)
	cmake --install $(STANDIN)/build >/dev/null
	test "$$(PKG_CONFIG_PATH=$(STANDIN)/prefix/lib/pkgconfig pkg-config --modversion raylib)" = 4.5.0
	! nm -C $(STANDIN)/prefix/lib/libraylib.a | grep -qE 'raylib_test|test_clock|test_frame'
	cmake -S . -B build/system-raylib -DKESTREL_SYSTEM_RAYLIB=ON -DCMAKE_PREFIX_PATH=$(STANDIN)/prefix >/dev/null
	cmake --build build/system-raylib -j $(JOBS) --target kestrel

# The Debian package, kestrel_<version>_<arch>.deb in build/package, built as
# it is shipped (the package preset: no test hooks), and its check: the files
# it holds, its dependencies, that no test hook is in it, and lintian's verdict.
.PHONY: package package-check
package: ci-deps
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	rm -f build/package/kestrel_*.deb
	cd build/package && cpack -G DEB >/dev/null
	@ls build/package/kestrel_*.deb

package-check: package
	! nm -C build/package/kestrel | grep -qE 'raylib_test|test_clock'
	tests/package_test.sh build/package/kestrel_*.deb $(CURDIR)

bench: deps build
	@for b in build/release/bench/bench_*; do $$b; done

# The recorded frame-budget walk replayed through the real game loop,
# headless (and again while it is recorded, to time what recording adds),
# then in a real window under Xvfb.
frame-bench: deps build
	./build/release/bench/bench_frame --record
	xvfb-run -a -s "-screen 0 1280x720x24" ./build/release/bench/bench_frame --window

clean:
	rm -rf build

# A real power cut under the game's saves (tests/blockcut/power_cut.py says
# how): ext4 with its defaults and with noauto_da_alloc,data=writeback, XFS,
# and btrfs where the kernel has it. It needs root, /dev/loop-control and
# /dev/fuse, and says it is skipped where any is missing. POWER_CUT_ARGS
# passes options on, e.g. --kestrel and --check for another build's binaries,
# or --states for the number of crash states per file system.
.PHONY: power-cut
POWER_CUT_DIR := build/release/tests/blockcut
power-cut:
	@[ "$$(id -u)" -ne 0 ] || scripts/install-deps.sh ci
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target kestrel kestrel-check
	@mkdir -p $(POWER_CUT_DIR)
	! pkg-config --exists fuse3 || cc -O2 -Wall -Wextra -Werror $$(pkg-config --cflags fuse3) \
	    tests/blockcut/disk_log.c -o $(POWER_CUT_DIR)/disk_log $$(pkg-config --libs fuse3)
	python3 tests/blockcut/power_cut.py $(POWER_CUT_ARGS)

# The game for the browser, in build/web/ (web/web.mk says how): emscripten
# from Debian, SDL2 and SDL2_image compiled from Debian's source packages,
# which the install script fetches.
.PHONY: web web-test
web:
	@scripts/install-deps.sh web
	$(MAKE) --no-print-directory -f web/web.mk -j $(JOBS)

# The browser build's tests in Debian's headless chromium (ctest label browser).
web-test: web build
	ctest --preset release -L web --output-on-failure

# The browser build's figures (bench/bench_web.js): the wasm's size, the
# first frame's time, and the frame benchmark's walk replayed in the page
# with 4,000 chunk files in its store.
.PHONY: web-bench
web-bench: web
	node bench/bench_web.js build/web
