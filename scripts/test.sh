#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit and end-to-end suites,
# the portable suites again under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# bounded fuzz run of the file server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

jobs=$(nproc)
bash scripts/build.sh build -DKELVORA_GUI=ON -DKELVORA_TESTS=ON -DKELVORA_BENCH=ON -DKELVORA_SANITIZE=OFF
# The benchmarks are not run here, only kept building.
cmake --build build --target kelvora_server_bench_serve
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" -LE e2e
# End-to-end suites drive real windows; each has its own display and, as root, its own
# loopback (tests/e2e/own_loopback.sh). They run one at a time: two engines at once on a small
# machine make every wait in them longer.
ctest --test-dir build --output-on-failure --no-tests=error -j 1 -L e2e

# One clang build with the sanitizers serves the portable suites and the fuzzer.
bash scripts/build-asan.sh
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" -LE fuzz
bash scripts/fuzz.sh
