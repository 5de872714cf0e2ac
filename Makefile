# The two set-up commands of a fresh Debian machine:
#   make run    installs what is missing, builds, and starts the shell
#   make test   installs what is missing, builds, and runs every test (the fuzz targets'
#               corpora included, replayed once in the sanitised build)
# And: make fuzz   runs every fuzz target for FUZZ_SECONDS (60) on its corpus; FUZZ_TARGETS
#                  names some of them (see HACKING.md)
BUILD ?= build
DEB_BUILD ?= build-deb
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
JOBS ?= $(shell nproc)

.PHONY: run test build configure install deb fuzz fuzz-build

run: export DEPS_KIND = build
run: build
	./$(BUILD)/velto-hearthline

test: export DEPS_KIND = test
test: build fuzz-build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) --timeout 300

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	tools/install-deps $${DEPS_KIND:-build}
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Installs the build under PREFIX (default /usr/local).
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# A release .deb in $(DEB_BUILD)/, its dependencies computed from the program's libraries.
deb:
	tools/install-deps deb
	@[ -f $(DEB_BUILD)/build.ninja ] || cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS) --target package

# The fuzz targets: clang with libFuzzer, ASan and UBSan, in a build of their own.
fuzz-build:
	tools/install-deps test
	@[ -f $(FUZZ_BUILD)/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) tools/fuzz-run $(FUZZ_BUILD) $(FUZZ_TARGETS)
