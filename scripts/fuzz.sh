#!/usr/bin/env bash
# Runs the file server's request-handling fuzz target (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer; built in build-asan by scripts/build-asan.sh) for about a minute.
# Fails on any crash, and on any piece of the secret file beside the page folder showing up in a
# response.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-asan.sh kelvora_server_fuzz
ctest --test-dir build-asan --output-on-failure --no-tests=error -L fuzz
