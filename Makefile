# The two commands of the README: `make run` and `make test`.
JOBS := $(shell nproc)

SHELL := /bin/bash
.PHONY: run test deps build bench frame-bench clean

run: deps build
	./build/release/kestrel

deps:
	@scripts/install-deps.sh

build:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The whole suite in the default build, the terrain tests again in every build
# that could change a bit of the world, then the whole suite under the sanitizers.
test: deps build
	ctest --preset release -j $(JOBS)
	@for p in debug native clang; do \
	    cmake --preset $$p >/dev/null && \
	    cmake --build --preset $$p -j $(JOBS) --target test_terrain && \
	    ctest --preset $$p -j $(JOBS) -R '^Terrain' || exit 1; \
	done
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)
	@$(MAKE) --no-print-directory tsan fuzz system-raylib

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
