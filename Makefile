# The two commands of the README: `make run` and `make test`. Everything else is for developers.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)

.PHONY: all deps build run test test-native test-page test-asan bench soak fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	build/native/src/penwise

# One private test environment (Xvfb, D-Bus session, keyring, XDG directories) for everything.
test: build
	@scripts/test-env $(MAKE) --no-print-directory test-page test-native

# The page's tests, in folders that mirror web/src; the back-end differential tests run under ctest.
PAGE_TESTS = $(shell find web/tests -name '*.test.ts' -not -path 'web/tests/backend/*' | sort)

test-page:
	scripts/test-env node --import tsx --import ./web/tests/support/build-settings.ts --test $(PAGE_TESTS)

test-native:
	scripts/test-env ctest --test-dir build --output-on-failure -j $(JOBS) --label-exclude soak

test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPENWISE_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:suppressions=$(CURDIR)/native/tests/ubsan.supp \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/native/tests/lsan.supp \
	  scripts/test-env ctest --test-dir build-asan --output-on-failure -j $(JOBS) --label-exclude soak

# Timings: built with the rest, run only here, never by `make test`. The page-level ones start
# real windows, so they run in the test environment, but with WebKit's default painting, which the
# tests leave for the CPU's; the PDF export bench runs print_job_bench.
bench: export WEBKIT_SKIA_ENABLE_CPU_RENDERING = 0
bench: build
	build/bench/workspace_store_bench
	build/bench/ai_protocol_bench
	build/bench/byte_argument_bench
	@scripts/test-env bash -c 'for f in bench/*.bench.ts; do echo "== $$f"; node --import tsx "$$f" || exit 1; done'
	@echo "== bench/keystroke.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/keystroke.window.ts
	@echo "== bench/docx-export.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/docx-export.window.ts
	@echo "== bench/docx-import.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/docx-import.window.ts
	@echo "== bench/pdf-import.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/pdf-import.window.ts
	@echo "== bench/document-load.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/document-load.window.ts
	@echo "== bench/primary-selection.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/primary-selection.window.ts
	@echo "== bench/pdf-long.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/pdf-long.window.ts
	@echo "== bench/close-store.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/close-store.window.ts
	@echo "== bench/click-delay.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/click-delay.window.ts
	@echo "== bench/paste-answer.window.ts"
	@PENWISE_E2E_PROGRAM=build/tests/e2e/penwise_e2e_program scripts/test-env node --import tsx bench/paste-answer.window.ts

# The long crash rounds: the program killed 200 times while it is typed into and autosaves.
soak: build
	scripts/test-env ctest --test-dir build --verbose --label-regex soak

# libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	@CXX=clang++ cmake -S native/tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
