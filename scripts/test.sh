#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit and end-to-end suites,
# the portable suites again under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# bounded fuzz run of the file server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
bash scripts/build.sh build -DKELVORA_GUI=ON -DKELVORA_TESTS=ON -DKELVORA_BENCH=ON -DKELVORA_SANITIZE=OFF
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" -LE e2e
# End-to-end suites drive real windows; they run one at a time.
ctest --test-dir build --output-on-failure --no-tests=error -j 1 -L e2e

bash scripts/build.sh build-asan -DKELVORA_GUI=OFF -DKELVORA_SANITIZE=ON -DKELVORA_TESTS=ON -DKELVORA_BENCH=OFF
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" -LE fuzz

if [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
