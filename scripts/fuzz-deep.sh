#!/usr/bin/env bash
# Before a release: the file server's request handling fuzzed for ten million runs (or $1)
# with AddressSanitizer and UndefinedBehaviorSanitizer, longer than the test command's minute.
# The corpus it grows is kept in build-asan/deep-corpus for the next run; a crash or a leak of
# the secret file leaves its input in build-asan/deep-artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
dir=build-asan
bash scripts/build-asan.sh kelvora_server_fuzz
corpus=$dir/deep-corpus
artifacts=$dir/deep-artifacts
mkdir -p "$corpus" "$artifacts"
fuzz=tests/server/fuzz
"$dir/$fuzz/kelvora_server_fuzz" -runs="$runs" -timeout=10 -print_final_stats=1 \
  -dict="$fuzz/request.dict" -artifact_prefix="$artifacts/" "$corpus" "$fuzz/seeds"
