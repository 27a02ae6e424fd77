#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through ctest.
# Without a display it starts a private Xvfb; without a sound server it starts
# a private PulseAudio with a null output at 48 kHz and a test microphone.
# Whatever it starts is stopped when the tests end. Extra arguments go to ctest.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" || exit 1
build=${ZORVIK_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build" ${ZORVIK_CMAKE_ARGS:-} || exit 1

# shellcheck source=scripts/session.sh
source "$root/scripts/session.sh"
session_start || exit 1
trap session_stop EXIT

cd "$build" && ctest --output-on-failure -j"${ZORVIK_TEST_JOBS:-$(nproc)}" "$@"
