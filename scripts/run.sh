#!/usr/bin/env bash
# Installs what is missing, builds a release and starts the recorder on the
# current display. Arguments go to the program: scripts/run.sh [-t target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
BUILD_TYPE=Release "$root/scripts/build.sh" "$root/build-release" -DZORVIK_TESTS=OFF -DZORVIK_BENCH=OFF
exe="$root/build-release/app/zorvik"
if [ ! -x "$exe" ]; then
  echo "run: the zorvik program is not built yet" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no DISPLAY; start it from an X session" >&2
  exit 1
fi
exec "$exe" "$@"
