# The two set-up commands of a fresh Debian machine:
#   make run    installs what is missing, builds, and starts the shell
#   make test   installs what is missing, builds, and runs every test
BUILD ?= build
DEB_BUILD ?= build-deb
JOBS ?= $(shell nproc)

.PHONY: run test build configure install deb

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

# Installs the build under PREFIX (default /usr/local).
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# A release .deb in $(DEB_BUILD)/, its dependencies computed from the program's libraries.
deb:
	tools/install-deps deb
	@[ -f $(DEB_BUILD)/build.ninja ] || cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS) --target package
