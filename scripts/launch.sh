#!/usr/bin/env bash
# Installs what is needed, builds, and launches the app with its bundled default page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DKELVORA_TESTS=OFF -DKELVORA_BENCH=OFF
exec build/bundle/bin/kelvora
