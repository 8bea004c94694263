# Front for the CMake build: set-up, play, test, bench. Each build is a preset of CMakePresets.json
# (build, asan, clang, web, win64, fuzz, package), made in the directory its variable here names.
BUILD := build
ASAN_BUILD := build-asan
CLANG_BUILD := build-clang
CLANG_CXX ?= clang++
JOBS ?= $(shell nproc)
CMAKE_FLAGS := -DZALKE_WERROR=ON
# Python with the module its tests and benchmarks share, tests/support/zalke_test.
PYTHON := PYTHONPATH=$(CURDIR)/tests/support python3

.PHONY: setup build play test bench fuzz gif clean

# What setup installs and whether the build has its tests: make play, install and gif need only
# the game's part, make package the game's and the package tools, and the browser build without
# its test's chromium and node modules.
SETUP_SET := test
TESTS := ON
WEB_SETUP := test
play install gif: SETUP_SET := play
play install gif package: TESTS := OFF
package: SETUP_SET := package
package: WEB_SETUP := build

setup:
	@bash scripts/setup.sh $(SETUP_SET)

build: setup
	cmake --preset build -B $(BUILD) -DZALKE_TESTS=$(TESTS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The game ends with status 1 when it ends as it should, as the original did: make hears that as
# success, and any other status (a crash's, or 3 for a window that cannot open) as the failure it is.
play: build
	./$(BUILD)/zalke || [ $$? -eq 1 ]

# The clang build skips the tests labelled once, which the GCC build has run: the window in real
# time, the package (built alike from its own preset in either build), and fuzz_bounded (its
# fuzz targets are built with clang in any build). The browser's and the Windows build's tests
# run side by side: each has its own server, port, browser profile, Xvfb and Wine prefix.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake --preset asan -B $(ASAN_BUILD) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake --preset clang -B $(CLANG_BUILD) -DCMAKE_CXX_COMPILER=$(CLANG_CXX) $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS) -LE '^once$$'
	$(MAKE) web-test
	$(MAKE) win64-test

bench: build
	./$(BUILD)/zalke_bench
	$(PYTHON) bench/player_bench.py $(BUILD)/zalke $(BUILD)/zalke-sim $(BUILD)/zalke_bench $(WEB_BUILD)/site
	./$(BUILD)/worker_bench $(BUILD)/zalke-sim tests/tapes/sim-ranked.ztape
	$(PYTHON) bench/hall_bench.py $(BUILD)/zalke-hall $(BUILD)/zalke-sim
	$(PYTHON) bench/hall_cluster_bench.py $(BUILD)/zalke-hall $(BUILD)/zalke-sim
	$(PYTHON) bench/hall_scale_bench.py $(BUILD)/zalke-hall $(BUILD)/zalke-sim
	$(PYTHON) bench/live_watch_bench.py $(BUILD)/zalke-hall $(BUILD)/zalke-sim

# docs/play.gif: ten seconds of level 8 from docs/play.txt (generators/gen_play_script.py writes
# it), with the shields, the bomber's strike, hits and beams. The script's own end stops the run: 3.
GIF_FROM_MS := 151000
GIF_TO_MS := 161000
gif: build
	cd $(BUILD) && ./zalke-sim --gif $(CURDIR)/docs/play.gif --gif-from $(GIF_FROM_MS) \
	  --gif-to $(GIF_TO_MS) $(CURDIR)/docs/play.txt; test $$? -eq 3

FUZZ_SECONDS ?= 60
fuzz: setup
	bash fuzz/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The browser build (Debian's emscripten): static files in build-web/site, served on localhost.
WEB_BUILD := build-web
PORT ?= 8000

.PHONY: web serve web-test hall hall-cluster

# A build directory configured from web/, as the browser build once was, starts again.
web:
	@bash scripts/setup-web.sh $(WEB_SETUP)
	@grep -qsx 'CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)/web' $(WEB_BUILD)/CMakeCache.txt && \
	  rm -rf $(WEB_BUILD)/CMakeCache.txt $(WEB_BUILD)/CMakeFiles || true
	cmake --preset web -B $(WEB_BUILD) $(CMAKE_FLAGS) -DZALKE_SIM=$(CURDIR)/$(BUILD)/zalke-sim \
	  -DZALKE_GEN_ICONS=$(CURDIR)/$(BUILD)/gen_icons -DZALKE_HALL=$(CURDIR)/$(BUILD)/zalke-hall \
	  -DZALKE_WINDOW=$(CURDIR)/$(BUILD)/zalke
	cmake --build $(WEB_BUILD) -j $(JOBS)

serve: web
	@echo "ORB of ZALKE is served at http://127.0.0.1:$(PORT)/ (Ctrl+C stops it)"
	python3 -m http.server $(PORT) --bind 127.0.0.1 --directory $(WEB_BUILD)/site

# A hall of fame on localhost over the browser build, its data in build-hall/ (Ctrl+C stops it).
HALL_PORT ?= 8080
hall: build web
	@mkdir -p build-hall
	./$(BUILD)/zalke-hall --listen 127.0.0.1:$(HALL_PORT) --data build-hall --site $(WEB_BUILD)/site

# Three halls on one PostgreSQL server in build-hall/pg/, run as an ordinary user (nobody when make
# runs as root), on ports HALL_PORT and the two after it (Ctrl+C stops them all).
hall-cluster: build web
	@mkdir -p build-hall
	$(PYTHON) tools/hall_cluster.py --hall $(BUILD)/zalke-hall --sim $(BUILD)/zalke-sim --site $(WEB_BUILD)/site \
	  --dir build-hall --port $(HALL_PORT)

web-test: build web
	cd $(WEB_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(WEB_BUILD) $(WIN64_BUILD) build-fuzz

# Installing and the Debian package: cmake --install to PREFIX, and CPack's .deb checked by lintian.
PACKAGE_BUILD := build-package
PREFIX ?= $(HOME)/.local

# What make install laid, for make uninstall to take away.
INSTALLED := $(BUILD)/installed.txt

.PHONY: setup-package install uninstall package clean-package

setup-package:
	@bash scripts/setup.sh package

install: build
	bash scripts/install.sh $(BUILD) $(PREFIX) $(INSTALLED)

uninstall:
	bash scripts/uninstall.sh $(INSTALLED)

# Three packages: zalke, the game in a window; zalke-sim, the game without one; and zalke-hall,
# the server with the browser build it serves (whose build needs build/'s programs, no tests).
PACKAGE_DEBS = $(PACKAGE_BUILD)/zalke_*.deb $(PACKAGE_BUILD)/zalke-sim_*.deb $(PACKAGE_BUILD)/zalke-hall_*.deb
package: setup-package build web
	cmake --preset package -B $(PACKAGE_BUILD) -DZALKE_HALL_SITE=$(CURDIR)/$(WEB_BUILD)/site $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_DEBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	lintian --fail-on error --display-info --tag-display-limit 0 $(PACKAGE_DEBS)

clean: clean-package

clean-package:
	rm -rf $(PACKAGE_BUILD)


# The Windows cross-build: MinGW-w64 and SDL2 from Debian's libsdl2 source package, built once
# into build-win64/sdl2; the game, its DLL, README and licences in build-win64/zalke-win64.zip.
WIN64_BUILD := build-win64
WIN64_TOOLCHAIN := $(CURDIR)/cmake/mingw-w64-x86_64.cmake
WIN64_SDL2 := $(CURDIR)/$(WIN64_BUILD)/sdl2
WIN64_SDL2_CONFIG := $(WIN64_SDL2)/lib/cmake/SDL2/SDL2Config.cmake
WIN64_ZIP := $(WIN64_BUILD)/zalke-win64.zip

.PHONY: win64 win64-test

$(WIN64_SDL2_CONFIG):
	@bash scripts/setup-win64.sh $(CURDIR)/$(WIN64_BUILD)/sdl2-src
	cmake -S $(WIN64_BUILD)/sdl2-src -B $(WIN64_BUILD)/sdl2-build \
	  -DCMAKE_TOOLCHAIN_FILE=$(WIN64_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX=$(WIN64_SDL2) -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF
	cmake --build $(WIN64_BUILD)/sdl2-build -j $(JOBS)
	cmake --install $(WIN64_BUILD)/sdl2-build

# The window's icon is drawn by gen_icons, which runs here: a native build of it alone.
WIN64_GEN_ICONS := $(WIN64_BUILD)/native/gen_icons

$(WIN64_GEN_ICONS): FORCE
	@bash scripts/setup.sh play
	cmake -S . -B $(WIN64_BUILD)/native -DCMAKE_BUILD_TYPE=Release -DZALKE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(WIN64_BUILD)/native --target gen_icons -j $(JOBS)

.PHONY: FORCE
FORCE:

win64: $(WIN64_SDL2_CONFIG) $(WIN64_GEN_ICONS)
	@bash scripts/setup-win64.sh $(CURDIR)/$(WIN64_BUILD)/sdl2-src
	cmake --preset win64 -B $(WIN64_BUILD)/game $(CMAKE_FLAGS) -DSDL2_DIR=$(dir $(WIN64_SDL2_CONFIG)) \
	  -DZALKE_WIN64_ZIP=$(CURDIR)/$(WIN64_ZIP) -DZALKE_SIM=$(CURDIR)/$(BUILD)/zalke-sim \
	  -DZALKE_GEN_ICONS=$(CURDIR)/$(WIN64_GEN_ICONS)
	cmake --build $(WIN64_BUILD)/game -j $(JOBS)
	bash scripts/pack-win64.sh $(WIN64_BUILD)/game/zalke.exe $(WIN64_SDL2)/bin/SDL2.dll \
	  $(WIN64_BUILD)/sdl2-src/LICENSE.txt $(WIN64_BUILD)/sdl2-src/src/hidapi/LICENSE-bsd.txt $(WIN64_ZIP)

# The zip under Wine, and the Windows zalke-sim replaying the tape corpus; a test that finds no
# Wine here is skipped, not failed.
win64-test: build win64
	cd $(WIN64_BUILD)/game && ctest --output-on-failure -j $(JOBS)

# make test and make play's build and window on a new minimal Debian (DIST=bookworm or trixie) in a
# chroot under build-fresh/, from a clone of the current commit; every skipped test fails it. Needs
# root and the package registries, and takes about as long as two runs of make test: not in make test.
.PHONY: fresh-test

fresh-test:
	bash tests/fresh/fresh_test.sh $(DIST)
