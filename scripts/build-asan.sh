#!/usr/bin/env bash
# Configures and builds the sanitizer tree, build-asan: the portable parts (no GTK, no WebKit)
# and their tests with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and in the same
# tree the file server's libFuzzer target. Builds the targets named (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVORA_GUI=OFF -DKELVORA_SANITIZE=ON -DKELVORA_FUZZ=ON -DKELVORA_TESTS=ON -DKELVORA_BENCH=OFF
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build-asan --parallel "$(nproc)" "${targets[@]}"
