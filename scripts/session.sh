# Sourced by scripts: a private X display and PulseAudio server when none is
# there. session_start exports DISPLAY and PULSE_SERVER; session_stop ends
# what session_start started, by process id.

_session_pids=()
_session_dir=""

_session_xvfb() {
  local fifo="$_session_dir/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >"$_session_dir/xvfb.log" 2>&1 &
  _session_pids+=($!)
  local num
  if ! read -r -t 20 num <"$fifo"; then
    echo "session: Xvfb did not start" >&2
    cat "$_session_dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$num"
  echo "session: private Xvfb on $DISPLAY"
}

_session_pulse() {
  local run="$_session_dir/pulse"
  mkdir -p "$run" "$_session_dir/pulse-home"
  chmod 700 "$run"
  cat >"$_session_dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$run/native auth-anonymous=1
load-module module-null-sink sink_name=zorvik_out rate=48000 channels=2 sink_properties=device.description=Test_Output
load-module module-null-sink sink_name=zorvik_mic_in rate=48000 channels=2 sink_properties=device.description=Test_Microphone_Input
load-module module-remap-source source_name=zorvik_mic master=zorvik_mic_in.monitor source_properties=device.description=Test_Microphone
set-default-sink zorvik_out
set-default-source zorvik_mic
PA
  mkdir -p "$_session_dir/pulse-home/pulse"
  cat >"$_session_dir/pulse-home/pulse/daemon.conf" <<PA
exit-idle-time = -1
default-sample-rate = 48000
alternate-sample-rate = 48000
flat-volumes = no
PA
  HOME="$_session_dir/pulse-home" XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$_session_dir/pulse-home" \
    pulseaudio --daemonize=no --system=false -n -F "$_session_dir/default.pa" \
    --exit-idle-time=-1 --use-pid-file=false --log-target=stderr \
    --disable-shm=no \
    >"$_session_dir/pulse.log" 2>&1 &
  _session_pids+=($!)
  export PULSE_SERVER="unix:$run/native"
  local i
  for i in $(seq 100); do
    pactl info >/dev/null 2>&1 && { echo "session: private PulseAudio at $PULSE_SERVER"; return 0; }
    sleep 0.1
  done
  echo "session: PulseAudio did not start" >&2
  cat "$_session_dir/pulse.log" >&2
  return 1
}

session_start() {
  _session_dir=$(mktemp -d /tmp/zorvik-session.XXXXXX)
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    _session_xvfb || return 1
  fi
  if ! pactl info >/dev/null 2>&1; then
    _session_pulse || return 1
  fi
}

session_stop() {
  local pid
  for pid in "${_session_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${_session_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  _session_pids=()
  [ -n "$_session_dir" ] && rm -rf "$_session_dir"
  _session_dir=""
}
