# Quick start:
#   make run [ARGS='--top 5 --warn 50']   install what is missing, build, run the census
#   make check                            install what is missing, build, run every test
#                                         (a plain build and an ASan+UBSan build)
#   make install [PREFIX=/usr/local] [DESTDIR=]   build and install; make uninstall removes it
#   make deb                              build the Debian package in build-deb/
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all run check test test-asan bench deps-build deps-test clean

all: $(BUILD)/fdcensus

deps-build:
	@scripts/ensure-packages.sh build

deps-test:
	@scripts/ensure-packages.sh test

$(BUILD)/CMakeCache.txt: | deps-build
	@cmake -S . -B $(BUILD) --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

$(BUILD)/fdcensus: deps-build $(BUILD)/CMakeCache.txt FORCE
	@cmake --build $(BUILD) --target fdcensus -j $(JOBS) -- --no-print-directory -s

run: $(BUILD)/fdcensus
	@$(BUILD)/fdcensus $(ARGS)

test: deps-test
	cmake -S . -B $(BUILD) --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFDC_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan: deps-test
	cmake -S . -B $(ASAN_BUILD) --log-level=WARNING -DCMAKE_BUILD_TYPE=Debug -DFDC_SANITIZE=ON -DFDC_WERROR=ON -DFDC_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

check: format-check lint test test-asan fuzz-smoke

bench: deps-test
	scripts/ensure-packages.sh bench
	cmake -S . -B $(BUILD) --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	bench/run-all.sh $(BUILD)

# Format and lint: clang-format over every tracked C++ source (the style is
# .clang-format), and clang-tidy with .clang-tidy over the product's folders,
# through the compile commands the build exports. Both fail on any finding.
SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null || find app shell draw widgets tests bench fuzz -name '*.cpp' -o -name '*.h')

.PHONY: format format-check lint deps-lint

deps-lint:
	@scripts/ensure-packages.sh lint

format: deps-lint
	clang-format -i $(SOURCES)

format-check: deps-lint
	clang-format --dry-run -Werror $(SOURCES)

lint: deps-lint deps-test
	cmake -S . -B $(BUILD) --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFDC_WERROR=ON $(CMAKE_FLAGS)
	run-clang-tidy -p $(BUILD) -quiet -j $(JOBS) '^$(CURDIR)/(app|app/catch|shell|draw|widgets)/[^/]+\.cpp$$' \
		> $(BUILD)/lint.log 2>&1 || { grep -E 'error:|warning:' -A3 $(BUILD)/lint.log; echo "lint: findings above (full log: $(BUILD)/lint.log)" >&2; exit 1; }
	@echo "lint: clean"

# Fuzzing: libFuzzer targets in a clang build of their own (every library
# instrumented, ASan + UBSan), run one after another on scratch copies of
# their seeds in fuzz/corpus; see fuzz/README.md.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 20

.PHONY: fuzz fuzz-smoke fuzz-build deps-fuzz

deps-fuzz:
	@scripts/ensure-packages.sh fuzz

fuzz-build: deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DFDC_FUZZ=ON -DFDC_TESTS=OFF -DFDC_BENCH=OFF -DFDC_WERROR=ON
	cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)

fuzz: fuzz-build
	fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD)

FORCE:
