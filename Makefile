# Front for the CMake build: set-up, play, test, bench.
BUILD := build
ASAN_BUILD := build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS := -DZALKE_WERROR=ON

.PHONY: setup build play test bench fuzz gif clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

play: build
	./$(BUILD)/zalke

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZALKE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) web-test

bench: build
	./$(BUILD)/zalke_bench
	python3 bench/player_bench.py $(BUILD)/zalke $(BUILD)/zalke-sim $(BUILD)/zalke_bench

# docs/play.gif: ten seconds of level 8 from docs/play.txt (tools/gen_play_script.py writes it),
# with the shields, the bomber's strike, hits and beams. The script's own end stops the run: 3.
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

.PHONY: web serve web-test

web:
	@bash scripts/setup-web.sh
	emcmake cmake -S web -B $(WEB_BUILD) $(CMAKE_FLAGS) -DZALKE_SIM=$(CURDIR)/$(BUILD)/zalke-sim
	cmake --build $(WEB_BUILD) -j $(JOBS)

serve: web
	@echo "ORB of ZALKE is served at http://127.0.0.1:$(PORT)/ (Ctrl+C stops it)"
	python3 -m http.server $(PORT) --bind 127.0.0.1 --directory $(WEB_BUILD)/site

web-test: build web
	cd $(WEB_BUILD) && ctest --output-on-failure

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WEB_BUILD) build-fuzz
