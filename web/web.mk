# The game for the browser, built with Debian's emscripten into build/web/.
# SDL2 and SDL2_image are compiled here from Debian's source packages
# (scripts/web-sources.sh fetches them): emscripten's own ports need the
# network, and SDL's CMake under emcc takes minutes where its sources
# compiled directly with SDL_config_emscripten.h take seconds.
#   make -f web/web.mk [-j N]
SOURCES := build/web-sources
SDL := $(SOURCES)/libsdl2-2.26.5+dfsg
SDL_IMAGE := $(SOURCES)/libsdl2-image-2.6.3+dfsg
OBJ := build/web-obj
OUT := build/web
VERSION := $(shell sed -n 's/^project.kestrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

export NODE_PATH := /usr/share/nodejs
EMCC := emcc
EMXX := em++

# SDL's own subsystems and the emscripten back ends; threads, haptics and
# HIDAPI are off in SDL_config_emscripten.h.
SDL_DIRS := . atomic audio audio/disk audio/dummy audio/emscripten cpuinfo dynapi events file \
            filesystem/emscripten haptic haptic/dummy hidapi joystick joystick/emscripten joystick/virtual \
            libm loadso/dlopen locale locale/emscripten misc misc/emscripten power power/emscripten render \
            render/opengles2 render/software sensor sensor/dummy stdlib thread thread/generic timer \
            timer/unix video video/emscripten video/yuv2rgb
SDL_SRC := $(foreach d,$(SDL_DIRS),$(wildcard $(SDL)/src/$(d)/*.c))
# Only the stb back end: the atlas is a PNG, read without libpng or zlib.
SDL_IMAGE_SRC := $(filter-out %/IMG_WIC.c,$(wildcard $(SDL_IMAGE)/IMG*.c))

# The world library, the game's shell and our raylib layer, as natively; the
# vector terrain kernels are native only (the scalar path gives the same bits).
GAME_SRC := $(filter-out game/entry.cpp game/store/file_calls.cpp,$(wildcard game/*.cpp game/store/*.cpp)) \
            $(filter-out platform/raylib_test.cpp platform/require_raylib_5.cpp,$(wildcard platform/*.cpp)) \
            web/main_web.cpp web/file_calls_web.cpp

SDL_FLAGS := -O2 -I$(SDL)/include
SDL_IMAGE_FLAGS := -O2 -I$(SDL)/include -DUSE_STBIMAGE -DLOAD_PNG -DSDL_IMAGE_SAVE_PNG=0 -DSDL_IMAGE_SAVE_JPG=0
# Our SDL2 headers first: the sysroot's include/SDL holds SDL 1's. SIMD128
# lets the compiler vectorise what it may without changing a bit (nothing is
# fused or reordered under these flags); a crossing's frame is a fifth
# shorter for it.
GAME_FLAGS := -std=c++20 -O2 -msimd128 -Wall -Wextra -Wpedantic -Wshadow -Werror -ffp-contract=off -fno-fast-math \
              -I. -Iplatform -I$(SDL)/include -I$(SDL_IMAGE) -Iweb/include -include web/compat.h \
              -DKESTREL_VERSION=\"$(VERSION)\"
LINK_FLAGS := -O2 -sMINIFY_HTML=0 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sMODULARIZE=1 \
              -sEXPORT_NAME=Kestrel -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sENVIRONMENT=web \
              -sEXPORTED_RUNTIME_METHODS=callMain,FS,ENV -sEXPORTED_FUNCTIONS=_main,_raise -sFORCE_FILESYSTEM=1 -lidbfs.js \
              --js-library web/store.js -sMAX_WEBGL_VERSION=2

SDL_OBJ := $(patsubst $(SOURCES)/%.c,$(OBJ)/%.o,$(SDL_SRC) $(SDL_IMAGE_SRC))
GAME_OBJ := $(patsubst %.cpp,$(OBJ)/%.o,$(GAME_SRC))

.PHONY: all
all: $(OUT)/.built

# The game's objects are made again when their flags change.
FLAGS_STAMP := $(OBJ)/flags-$(shell echo '$(GAME_FLAGS) $(LINK_FLAGS)' | md5sum | cut -c1-12)
$(FLAGS_STAMP):
	@mkdir -p $(@D) && rm -f $(OBJ)/flags-* && touch $@

$(OBJ)/libsdl2-2.26.5+dfsg/%.o: $(SDL)/%.c
	@mkdir -p $(@D)
	@$(EMCC) $(SDL_FLAGS) -c $< -o $@

$(OBJ)/libsdl2-image-2.6.3+dfsg/%.o: $(SDL_IMAGE)/%.c
	@mkdir -p $(@D)
	@$(EMCC) $(SDL_IMAGE_FLAGS) -c $< -o $@

$(OBJ)/%.o: %.cpp $(FLAGS_STAMP)
	@mkdir -p $(@D)
	@echo "  em++ $<"; $(EMXX) $(GAME_FLAGS) -MMD -MP -c $< -o $@

-include $(GAME_OBJ:.o=.d)

$(OBJ)/kestrel.js: $(SDL_OBJ) $(GAME_OBJ) web/store.js $(FLAGS_STAMP)
	@echo "  link $@"; $(EMXX) $(LINK_FLAGS) $(SDL_OBJ) $(GAME_OBJ) -o $@

$(OUT)/.built: $(OBJ)/kestrel.js web/index.html web/page.js web/notices.sh assets/tiles.png
	web/assemble.sh $(OBJ) $(OUT) $(SDL) $(SDL_IMAGE)
	@touch $@
