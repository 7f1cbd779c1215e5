#!/usr/bin/env bash
# Installs what building and running the app needs, builds, and launches the app with its
# bundled default page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh app
bash scripts/build.sh build -DKELVORA_TESTS=OFF -DKELVORA_BENCH=ON
exec build/bundle/bin/kelvora
