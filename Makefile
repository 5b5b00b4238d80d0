# The two commands of the README: `make run` and `make test`.
JOBS := $(shell nproc)

SHELL := /bin/bash
.PHONY: run test deps build bench frame-bench clean

# The game alone: only its packages and its own target, nothing for the
# tests, benchmarks or tools.
run:
	@scripts/install-deps.sh run
	cmake --preset game >/dev/null
	cmake --build --preset game -j $(JOBS) --target kestrel
	./build/game/kestrel

deps:
	@scripts/install-deps.sh test

build:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The whole suite in the default build and a check of its Debian package, the
# terrain tests again in every build that could change a bit of the world,
# then the whole suite under the sanitizers.
test: deps build
	@$(MAKE) --no-print-directory lint-changed
	ctest --preset release -j $(JOBS)
	@$(MAKE) --no-print-directory package-check
	@for p in debug native clang; do \
	    cmake --preset $$p >/dev/null && \
	    cmake --build --preset $$p -j $(JOBS) --target test_terrain && \
	    ctest --preset $$p -j $(JOBS) -R '^Terrain' || exit 1; \
	done
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)
	@$(MAKE) --no-print-directory tsan fuzz system-raylib
	@grep -qw avx512vl /proc/cpuinfo && grep -qw avx512bw /proc/cpuinfo && grep -qw avx512dq /proc/cpuinfo || \
	    $(MAKE) --no-print-directory avx512-emu

# Where the processor has no AVX-512, the terrain tests run once more in an
# emulated processor that has it (Bochs), so that the AVX-512 kernel is tested
# on every machine; scripts/avx512-emu/run-avx512.sh says how.
.PHONY: avx512-emu
avx512-emu: build
	cmake --build --preset release -j $(JOBS) --target test_terrain_static
	scripts/avx512-emu/run-avx512.sh build/release/tests/test_terrain_static

# The code's style and the checks that find real bugs: clang-format
# (.clang-format) over the whole tree, and clang-tidy (.clang-tidy, with the
# clang build's compile commands) over the game's, the layer's and the
# tools' sources. make test runs clang-tidy on the sources the last commit
# and the working tree change (the whole set takes some minutes on two
# cores); make lint runs it on every one.
TIDY_SOURCES := $(wildcard game/*.cpp platform/*.cpp tools/*.cpp)
CHANGED_SOURCES = $(filter $(TIDY_SOURCES),$(shell git diff --name-only HEAD~1 2>/dev/null || echo $(TIDY_SOURCES)))
.PHONY: lint lint-changed format-check
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

lint: format-check
	cmake --preset clang >/dev/null
	echo $(TIDY_SOURCES) | xargs -P $(JOBS) -n 1 clang-tidy -p build/clang --quiet 2>/dev/null

lint-changed: format-check
	cmake --preset clang >/dev/null
	@echo "clang-tidy: $(words $(CHANGED_SOURCES)) changed sources"
	@[ -z "$(CHANGED_SOURCES)" ] || echo $(CHANGED_SOURCES) | xargs -P $(JOBS) -n 1 clang-tidy -p build/clang --quiet 2>/dev/null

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
package: deps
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

# The game for the browser, in build/web/ (web/web.mk says how): emscripten
# from Debian, SDL2 and SDL2_image compiled from Debian's source packages,
# which the install script fetches.
.PHONY: web web-test
web:
	@scripts/install-deps.sh web
	$(MAKE) --no-print-directory -f web/web.mk -j $(JOBS)

# The browser build's tests in Debian's headless chromium (ctest label browser).
web-test: web build
	ctest --preset release -L browser --output-on-failure
