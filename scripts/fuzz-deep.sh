#!/usr/bin/env bash
# Before a release: the file server's request handling fuzzed for ten million runs (or $1)
# with AddressSanitizer and UndefinedBehaviorSanitizer, longer than the test command's minute.
# The corpus it grows is kept in build-fuzz/deep-corpus for the next run; a crash or a leak of
# the secret file leaves its input in build-fuzz/deep-artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVORA_GUI=OFF -DKELVORA_FUZZ=ON -DKELVORA_SANITIZE=ON -DKELVORA_BENCH=OFF
cmake --build "$dir" --target kelvora_server_fuzz
corpus=$dir/deep-corpus
artifacts=$dir/deep-artifacts
mkdir -p "$corpus" "$artifacts"
fuzz=tests/server/fuzz
"$dir/$fuzz/kelvora_server_fuzz" -runs="$runs" -timeout=10 -print_final_stats=1 \
  -dict="$fuzz/request.dict" -artifact_prefix="$artifacts/" "$corpus" "$fuzz/seeds"
