#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over the project's own C and C++ files of a build tree (its
# compile_commands.json), in parallel; any finding fails. The checks were settled with
# clang-tidy 14 (Debian 12); later versions bring checks of their own under the same names, so
# with another one this says so and skips (exit 77).
# Usage: bash scripts/check-tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
want=14

runner=
for t in "run-clang-tidy-$want" run-clang-tidy; do
  if command -v "$t" >/dev/null 2>&1; then runner=$t; break; fi
done
tidy=
for t in "clang-tidy-$want" clang-tidy; do
  if command -v "$t" >/dev/null 2>&1; then tidy=$t; break; fi
done
if [ -z "$runner" ] || [ -z "$tidy" ]; then
  echo "tidy: skipped, clang-tidy is not installed (scripts/install-deps.sh test)"
  exit 77
fi
have=$("$tidy" --version | sed -n 's/.*LLVM version \([0-9]*\).*/\1/p')
if [ "$have" != "$want" ]; then
  echo "tidy: skipped, the checks are settled with clang-tidy $want and this is $have"
  exit 77
fi
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 1; }

# The project's folders only: not the page's node_modules, not generated files in the build.
root=$(pwd)
dirs="app|bench|bridge|core|delegate|desktop|extension|quirks|tests|webview"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$build" -j "$(nproc)" -quiet \
  "^$root/($dirs)/" >"$out" 2>&1 || status=$?
# Only the findings: not the counts of what was left out in the headers of other projects.
grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^$' "$out" || true
if [ "$status" -eq 0 ]; then echo "tidy: no findings"; fi
exit "$status"
