# Quick start:
#   make run [ARGS='--top 5 --warn 50']   install what is missing, build, run the census
#   make check                            install what is missing, build, run every test
#                                         (format, lint, a plain and an ASan+UBSan build, fuzzing)
#   make install [PREFIX=/usr/local] [DESTDIR=]   build and install; make uninstall removes it
#   make deb                              build the Debian package in build-deb/
#
# Each kind of build has a directory and a preset of its own (CMakePresets.json):
#   build/       default  what make run, make install and make bench use
#   build-dev/   dev      every test and lint, warnings as errors
#   build-asan/  asan     every test under AddressSanitizer and UBSan
#   build-fuzz/  fuzz     the libFuzzer targets (clang)
# so that no target reconfigures another's directory.
BUILD      ?= build
DEV_BUILD  = build-dev
ASAN_BUILD = build-asan
FUZZ_BUILD = build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
CONFIGURE  = cmake --log-level=WARNING $(CMAKE_FLAGS) --preset

.PHONY: all run check test test-asan bench deps-build deps-test clean

all: $(BUILD)/fdcensus

deps-build:
	@scripts/ensure-packages.sh build

deps-test:
	@scripts/ensure-packages.sh test

# BUILD may name another build directory (the packaging tests install theirs).
$(BUILD)/CMakeCache.txt: | deps-build
	@$(CONFIGURE) default -B $(BUILD) >/dev/null

$(BUILD)/fdcensus: deps-build $(BUILD)/CMakeCache.txt FORCE
	@cmake --build $(BUILD) --target fdcensus -j $(JOBS) -- --no-print-directory -s

run: $(BUILD)/fdcensus
	@$(BUILD)/fdcensus $(ARGS)

# Every suite; `ctest --preset dev -L unit` runs the in-process tests alone,
# -L e2e those that drive the real binary, -L packaging the install and
# package checks.
test: deps-test
	$(CONFIGURE) dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

test-asan: deps-test
	$(CONFIGURE) asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

check: format-check lint test test-asan fuzz-smoke

bench: deps-test
	scripts/ensure-packages.sh bench
	$(CONFIGURE) default -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)
	bench/run-all.sh $(BUILD)

# Format and lint: clang-format over every tracked C++ source (the style is
# .clang-format); the include boundaries of docs/ARCHITECTURE.md
# (scripts/check-boundaries.sh: X only in the window code, draw/, widgets/
# and the capture; no drawing or window code in app/scan, app/report and
# app/catch); clang-tidy with .clang-tidy over the product's folders and
# every folder below them, through the compile commands the dev build
# exports. Each fails on any finding.
SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null || find app shell draw widgets tests bench fuzz -name '*.cpp' -o -name '*.h')

.PHONY: format format-check lint deps-lint

deps-lint:
	@scripts/ensure-packages.sh lint

format: deps-lint
	clang-format -i $(SOURCES)

format-check: deps-lint
	clang-format --dry-run -Werror $(SOURCES)

# The product's folders and every folder below them, in the source tree
# only (not the generated headers of a build directory).
LINTED = $(CURDIR)/(app|shell|draw|widgets)/(.+/)?

# The build comes first: the BPF loader includes the skeletons it generates.
lint: deps-lint deps-test
	scripts/check-boundaries.sh
	$(CONFIGURE) dev
	cmake --build --preset dev -j $(JOBS)
	run-clang-tidy -p $(DEV_BUILD) -quiet -j $(JOBS) -header-filter='^$(LINTED)[^/]+\.h$$' \
		'^$(LINTED)[^/]+\.(c|cpp)$$' > $(DEV_BUILD)/lint.log 2>&1 || { grep -E 'error:|warning:' -A3 $(DEV_BUILD)/lint.log; echo "lint: findings above (full log: $(DEV_BUILD)/lint.log)" >&2; exit 1; }
	@echo "lint: clean"

# Fuzzing: libFuzzer targets in a clang build of their own (every library
# instrumented, ASan + UBSan), one CTest test per target, run side by side
# on scratch copies of their seeds in fuzz/corpus; see fuzz/README.md.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 20

.PHONY: fuzz fuzz-smoke fuzz-build deps-fuzz

deps-fuzz:
	@scripts/ensure-packages.sh fuzz

fuzz-build: deps-fuzz
	$(CONFIGURE) fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS); status=$$?; \
		cat $(FUZZ_BUILD)/fuzz-logs/*.summary; exit $$status

fuzz-smoke: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS) ctest --preset fuzz -j $(JOBS); status=$$?; \
		cat $(FUZZ_BUILD)/fuzz-logs/*.summary; exit $$status

# Install and package: cmake --install of the build tree (cmake/install.cmake
# lists the files), under PREFIX and below DESTDIR. The package is built in a
# tree of its own with Debian's build flags; packaging/build-deb.sh makes it
# and has lintian check it.
PREFIX    ?= /usr/local
DEB_BUILD ?= build-deb
DEB_FLAGS  = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

.PHONY: install uninstall deb deps-package

deps-package:
	@scripts/ensure-packages.sh package

install: $(BUILD)/fdcensus
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall: $(BUILD)/fdcensus
	@packaging/uninstall.sh $(BUILD) "$(PREFIX)" "$(DESTDIR)"

deb: deps-package
	cmake -S . -B $(DEB_BUILD) --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DFDC_TESTS=OFF -DFDC_BENCH=OFF \
		-DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
		-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build $(DEB_BUILD) --target fdcensus -j $(JOBS) -- --no-print-directory -s
	packaging/build-deb.sh $(DEB_BUILD) $(DEB_BUILD) --lintian

clean:
	rm -rf $(BUILD) $(DEV_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)

FORCE:
