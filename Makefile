# The two set-up commands of a fresh Debian machine:
#   make run    installs what is missing, builds, and starts the shell
#   make test   installs what is missing, builds, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build configure

run: export DEPS_KIND = build
run: build
	./$(BUILD)/velto-hearthline

test: export DEPS_KIND = test
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	tools/install-deps $${DEPS_KIND:-build}
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
