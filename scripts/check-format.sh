#!/usr/bin/env bash
# Checks that the project's C and C++ sources are laid out as .clang-format says (exit 1 with
# the differences otherwise). The layout was settled with clang-format 14 (Debian 12); other
# major versions break some long lines differently, so with another one this says so and
# skips (exit 77). To apply it: bash scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."
want=14

tool=
for t in "clang-format-$want" clang-format; do
  if command -v "$t" >/dev/null 2>&1; then tool=$t; break; fi
done
[ -n "$tool" ] || { echo "format: skipped, clang-format is not installed (scripts/install-deps.sh test)"; exit 77; }
have=$("$tool" --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
if [ "$have" != "$want" ]; then
  echo "format: skipped, the layout is checked with clang-format $want and this is $have"
  exit 77
fi

mapfile -t files < <(find app bench bridge core delegate desktop extension quirks tests webview \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -type f | sort)
if [ "${1:-}" = --fix ]; then
  "$tool" -i "${files[@]}"
else
  "$tool" --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files laid out as .clang-format says"
fi
