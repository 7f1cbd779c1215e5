#!/usr/bin/env bash
# Builds the file server's request-handling fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz and runs it for about a minute. Fails on any
# crash, and on any piece of the secret file beside the page folder showing up in a response.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVORA_GUI=OFF -DKELVORA_FUZZ=ON -DKELVORA_SANITIZE=ON -DKELVORA_BENCH=OFF
cmake --build "$dir" --target kelvora_server_fuzz
ctest --test-dir "$dir" --output-on-failure -L fuzz
