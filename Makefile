# make test   install what the build needs, check the source layout, build with clang, sanitizers
#             and warnings as errors the test programs and the fuzz targets (build/test), fuzz
#             briefly, run every test
# make build  optimised build of the programs (GCC)
# make bench  optimised build of the benchmarks and what they link and start (GCC); runs every
#             benchmark (BENCH_ARGS=... is passed to each, e.g. --benchmark_filter=Blit)
# make tsan   ThreadSanitizer build (GCC) and run of the tests of threaded code (list in
#             tests/CMakeLists.txt)
# make fuzz   build the fuzz targets in the sanitizer build of `make test` and run each for a while
#             (FUZZ_SECONDS, 20 unless given)
# make run    start the navigation program on the default device folder, its receiver the
#             simulator at the centre of the default map; ARGS="--scale 3" passes options;
#             CARD=1: the CompactFlash card in, tools/rcvsim behind its UART (scripts/run-card)
# make drive  the navigation program on a recorded drive through Monaco: the device folder
#             build/drive/ plays data/nmea/monaco-drive.nmea on a replay port (NMEA, 4800 baud);
#             ARGS="--scale 3" passes options
# make maps   compile the project's OpenStreetMap extracts of Monaco (two tiles) and Harrisburg
#             into the program's maps (build/release/maps/)
# make assets regenerate the committed generated data (fonts, bitmaps, ...) from their sources
# Every build treats warnings as errors: GCC's warnings guard the code of the programs and
# libraries (`make build`, `make tsan`), clang's those of the tests as well.

JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

.PHONY: test build bench tsan fuzz run drive maps deps clean assets

deps:
	@scripts/deps

# The sanitizer builds keep line tables only (-g1): enough for their reports' file and line, and
# half the disk of full debug information. They build the test programs and what their tests run
# (`test_programs`): the tools no test runs are built, warnings as errors, by `make build`.
# The address and undefined-behaviour build is clang's, its code also instrumented for libFuzzer
# (TESSEL_FUZZ): the test programs and the fuzz targets then share every object of the code they
# run, and one build serves both. The tests run each fuzz target briefly, over its seeds and a few
# seconds of its own inputs; `make fuzz` runs them longer in the same build. A build/test of
# another compiler goes first: CMake, told of the new compiler, would empty its cache and configure
# once without the options given here.
define SANITIZE
	@if [ -f build/test/CMakeCache.txt ] && \
	    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$$' build/test/CMakeCache.txt; then \
	    echo "build/test: another compiler's build, removed"; rm -rf build/test; fi
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
	    -DTESSEL_SANITIZE=ON -DTESSEL_FUZZ=ON -DTESSEL_WERROR=ON
endef

test: deps
	scripts/format-check
	$(SANITIZE)
	cmake --build build/test -j $(JOBS) --target test_programs fuzzers
	scripts/fuzz-run build/test 5 $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j $(JOBS)

# `build`, `maps` and `bench` share one optimised build folder, configured once the same way: its
# default target is the programs and tools (`build`); the benchmarks and the test support library
# they use are built only for `bench`, and no test program is configured there (they run in the
# sanitizer builds).
RELEASE = cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESSEL_WERROR=ON \
	-DTESSEL_TESTS=OFF -DTESSEL_BENCH=ON

build: deps
	$(RELEASE)
	cmake --build build/release -j $(JOBS)

maps: deps
	$(RELEASE)
	cmake --build build/release -j $(JOBS) --target maps
	@echo "maps: build/release/maps/ZORMBMAP.IMG, ZORMSUPP.IMG, manifest.json"

bench: deps
	$(RELEASE)
	cmake --build build/release -j $(JOBS) --target benchmarks
	@for b in build/release/bench/bench_*; do \
	    [ -x "$$b" ] || continue; echo "$$b"; "$$b" $(BENCH_ARGS) || exit 1; \
	done

tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTESSEL_TSAN=ON -DTESSEL_WERROR=ON
	cmake --build build/tsan -j $(JOBS) --target test_programs
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
	    ctest --output-on-failure -j $(JOBS)

fuzz: deps
	$(SANITIZE)
	cmake --build build/test -j $(JOBS) --target fuzzers
	scripts/fuzz-run build/test $${FUZZ_SECONDS:-20} $(JOBS)

run: build
	@if [ -n "$(CARD)" ]; then scripts/run-card $(ARGS); \
	elif [ -x build/release/tessel ]; then build/release/tessel --simulator $(ARGS); \
	else build/release/tools/uitour/uitour $(ARGS); fi

DRIVE_DEVICE = build/drive
drive: build
	build/release/tools/drivegen/drivedev --device $(DRIVE_DEVICE) \
	    --recording data/nmea/monaco-drive.nmea
	@echo "drive: tap the disclaimer away; the Down key zooms in on the car"
	TESSEL_DEVICE=$(DRIVE_DEVICE) build/release/tessel $(ARGS)

clean:
	rm -rf build

# Generators of committed assets: each entry is "tool-target|command run from the top folder
# with the tool's path in $$TOOL". `make test` never runs them.
ASSET_PACKAGES = xfonts-base xfonts-terminus fonts-dejavu-core hershey-fonts-data librsvg2-bin nodejs \
	espeak-ng libsamplerate0-dev
ASSET_GENERATORS = \
	'fontgen|$$TOOL tools/fontgen/fonts.manifest src/res build/fonts_specimen.png' \
	'bmpgen|(cd tools/bmpgen && npm ci --no-audit --no-fund) && $$TOOL tools/bmpgen/bitmaps.manifest src/res LICENSES/NOTICE-bitmaps.txt build/assets/bitmaps.png' \
	'bmpgen|$$TOOL --icons tools/bmpgen/icons.manifest src/res LICENSES/NOTICE-icons.txt build/assets/icons.png' \
	'moonref|(cd tools/moonref && npm ci --no-audit --no-fund) && node tools/moonref/moon.js > tests/data/astro/moon.json' \
	'tideref|(cd tools/tideref && npm ci --no-audit --no-fund) && node tools/tideref/tides.js > tests/data/tides/neaps.json' \
	'voicegen|rm -rf data/voice/*/ && $$TOOL data/voice' \
	'drivegen|$$TOOL --stop-at 720 --stop-for 12 --gap-at 1960 --gap-for 20 tools/drivegen/monaco.route data/osm/monaco.osm.pbf data/nmea/monaco-drive.nmea'

assets: deps
	@TESSEL_DEPS_EXTRA="$(ASSET_PACKAGES)" scripts/deps
	cmake -S . -B build/assets $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF
	@for g in $(ASSET_GENERATORS); do \
	    tool=$${g%%|*}; cmd=$${g#*|}; \
	    cmake --build build/assets -j $(JOBS) --target $$tool || exit 1; \
	    echo "assets: $$tool"; \
	    TOOL=$$(find build/assets/tools -type f -name $$tool -perm -u+x | head -n 1) \
	        sh -c "$$cmd" || exit 1; \
	done
