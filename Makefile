# The two commands a user needs: `make demo` and `make test`. Both install
# what a fresh Debian machine lacks, then build with CMake.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all deps build build-installed test test-fast test-asan demo clean install uninstall screenshot

PREFIX ?= $(HOME)/.local
LIBDIR = $(PREFIX)/lib/chat3
# What `make install` puts into $(LIBDIR); `make uninstall` removes exactly these,
# never the settings, canned messages or logs that chat3 writes there.
INSTALLED_FILES = chat3 chat3-host CHAT3.KEY CHAT3.HLP CHAT.SEL chat3.conf.example
MANUAL_PAGES = chat3.1 chat3-host.1
# A build prints only what the compiler says (errors and warnings): no progress line for
# every file, no "Built target" line for every target and no directory messages from the
# make that CMake runs.
QUIET_BUILD = -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF
MAKEFLAGS += --no-print-directory
# Our builds have the whole test suite: a missing test library stops the configure and
# names it, rather than leaving tests out.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAT3_WERROR=ON -DCHAT3_TESTS=ON $(QUIET_BUILD) >/dev/null

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Only the programs and their files, none of the tests: what `make install` needs.
build-installed: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target chat3 chat3-host chat3_data

# The tests print only the failures in full and a summary; the log is in the build.
test-fast: build
	sh tools/run-tests.sh $(BUILD) $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCHAT3_SANITIZE=ON -DCHAT3_WERROR=ON -DCHAT3_TESTS=ON $(QUIET_BUILD) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 sh tools/run-tests.sh $(ASAN_BUILD) $(JOBS)

test: test-fast test-asan

demo: build
	sh tools/demo.sh $(BUILD)

screenshot: build
	@sh tools/install-deps.sh screenshot
	sh tools/screenshot.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

install: build-installed
	install -d $(LIBDIR) $(PREFIX)/bin $(PREFIX)/share/man/man1
	install -m 755 $(BUILD)/chat3 $(BUILD)/chat3-host $(LIBDIR)/
	install -m 644 $(BUILD)/CHAT3.KEY $(BUILD)/CHAT3.HLP $(BUILD)/CHAT.SEL $(LIBDIR)/
	install -m 644 $(BUILD)/chat3.conf.example $(LIBDIR)/
	ln -sfn ../lib/chat3/chat3 $(PREFIX)/bin/chat3
	ln -sfn ../lib/chat3/chat3-host $(PREFIX)/bin/chat3-host
	install -m 644 $(addprefix doc/,$(MANUAL_PAGES)) $(PREFIX)/share/man/man1/

uninstall:
	for f in $(INSTALLED_FILES); do rm -f $(LIBDIR)/$$f; done
	for f in chat3 chat3-host; do \
	    [ "$$(readlink $(PREFIX)/bin/$$f)" = "../lib/chat3/$$f" ] && rm -f $(PREFIX)/bin/$$f || true; \
	done
	for f in $(MANUAL_PAGES); do rm -f $(PREFIX)/share/man/man1/$$f; done
	-rmdir $(LIBDIR) 2>/dev/null

# Fuzzing with libFuzzer and the sanitizers: every fuzz target runs for
# FUZZ_SECONDS, FUZZ_JOBS at a time, growing its corpus under fuzz/corpus/.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 6
FUZZ_RSS_MB ?= 2048
FUZZ_TIMEOUT ?= 10

.PHONY: fuzz bench
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAT3_FUZZ=ON -DCHAT3_WERROR=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	sh fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_RSS_MB) $(FUZZ_TIMEOUT) $(FUZZ_JOBS)

# Benchmarks against a pass-through baseline in a Release build; one table.
BENCH_BUILD ?= build-bench
BENCH_RUNS ?= 5

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCHAT3_BENCH=ON -DCHAT3_TESTS=OFF -DCHAT3_WERROR=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@# Exit status 1 means a target was not met (the table says which); only
	@# a failed measurement (2) fails the make.
	$(BENCH_BUILD)/bench/chat3_bench --build $(BENCH_BUILD) --runs $(BENCH_RUNS); \
	    status=$$?; [ $$status -le 1 ]
