#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through ctest.
# The tests run on a private Xvfb and a private PulseAudio (a null output at
# 48 kHz and a test microphone) that this script starts, whatever display
# and sound server the caller has; ZORVIK_TEST_USE_CALLER_SESSION=1 runs
# them on the caller's own instead. When the tests end, or the script is
# interrupted, whatever they left running and the private servers are
# stopped. Extra arguments go to ctest.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" || exit 1
build=${ZORVIK_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build" ${ZORVIK_CMAKE_ARGS:-} || exit 1

# shellcheck source=scripts/session.sh
source "$root/scripts/session.sh"

ctest_pid=""
finish() {
  local rc=$1
  trap - EXIT INT TERM HUP
  # ctest runs in a process group of its own: end all of it.
  if [ -n "$ctest_pid" ]; then
    kill -TERM -- "-$ctest_pid" 2>/dev/null && sleep 1
    kill -KILL -- "-$ctest_pid" 2>/dev/null
    wait "$ctest_pid" 2>/dev/null
  fi
  session_stop
  exit "$rc"
}
trap 'finish $?' EXIT
trap 'finish 130' INT
trap 'finish 143' TERM
trap 'finish 129' HUP

session_start || exit 1

# In the background, so that a signal to this script is handled at once.
cd "$build" || exit 1
setsid -w "${session_tie[@]}" ctest --output-on-failure -j"${ZORVIK_TEST_JOBS:-$(nproc)}" "$@" </dev/null &
ctest_pid=$!
wait "$ctest_pid"
rc=$?
ctest_pid=""
exit "$rc"
