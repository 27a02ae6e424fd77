# Sourced by scripts: a private session for the tests, whatever the caller
# runs. session_start starts a private Xvfb and a private PulseAudio (a null
# output "zorvik_out" at 48 kHz described "Test_Output", and a
# "Test_Microphone" input), points every variable a client reads at them and
# away from the caller's display, sound server and message bus, and marks
# the environment so that whatever is started under it can be found again.
# session_stop ends all of it.
#
# ZORVIK_TEST_USE_CALLER_SESSION=1 keeps the caller's DISPLAY and sound
# server (a private one is still started for what is missing).

_session_pids=()
_session_dir=""
# The sockets of the servers started here (never the caller's).
_session_sockets=()
# Put before a command: it dies with this shell, even when the shell is
# killed and cannot stop it.
session_tie=(setpriv --pdeathsig KILL)
command -v setpriv >/dev/null || session_tie=()

# Variables that lead a client to the caller's servers or settings, or
# change how the toolkit draws and words things.
_session_forget=(
  DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_SESSION_ID XDG_SEAT XDG_VTNR SESSION_MANAGER
  PULSE_SERVER PULSE_COOKIE PULSE_SINK PULSE_SOURCE PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_CLIENTCONFIG
  PULSE_PROP PULSE_PROP_OVERRIDE PULSE_LATENCY_MSEC ALSA_CONFIG_PATH ALSOFT_CONF ALSOFT_DRIVERS
  DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
  XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_CONFIG_DIRS
  GTK_MODULES GTK_IM_MODULE QT_IM_MODULE XMODIFIERS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  GDK_BACKEND GDK_SCALE GDK_DPI_SCALE GTK_THEME GTK_RC_FILES GTK2_RC_FILES
  LANGUAGE LC_ALL LC_CTYPE LC_NUMERIC LC_TIME LC_COLLATE LC_MONETARY LC_MESSAGES LC_PAPER LC_NAME LC_ADDRESS
  LC_TELEPHONE LC_MEASUREMENT LC_IDENTIFICATION
)

_session_xvfb() {
  local fifo="$_session_dir/displayfd"
  mkfifo "$fifo"
  "${session_tie[@]}" Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >"$_session_dir/xvfb.log" 2>&1 &
  _session_pids+=($!)
  local num
  if ! read -r -t 20 num <"$fifo"; then
    echo "session: Xvfb did not start" >&2
    cat "$_session_dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$num"
  _session_sockets+=("/tmp/.X11-unix/X$num")
  echo "session: private Xvfb on $DISPLAY"
}

_session_pulse() {
  local run="$_session_dir/pulse"
  mkdir -p "$run" "$_session_dir/pulse-home/pulse"
  chmod 700 "$run"
  cat >"$_session_dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$run/native auth-anonymous=1
load-module module-null-sink sink_name=zorvik_out rate=48000 channels=2 sink_properties=device.description=Test_Output
load-module module-null-sink sink_name=zorvik_mic_in rate=48000 channels=2 sink_properties=device.description=Test_Microphone_Input
load-module module-remap-source source_name=zorvik_mic master=zorvik_mic_in.monitor source_properties=device.description=Test_Microphone
set-default-sink zorvik_out
set-default-source zorvik_mic
PA
  # Real-time scheduling as a desktop has it, where it can be had (root, or
  # an RLIMIT_RTPRIO that allows it); otherwise the server goes on without
  # it and its log says why.
  cat >"$_session_dir/pulse-home/pulse/daemon.conf" <<PA
exit-idle-time = -1
default-sample-rate = 48000
alternate-sample-rate = 48000
flat-volumes = no
high-priority = yes
nice-level = -11
realtime-scheduling = yes
realtime-priority = 5
PA
  HOME="$_session_dir/pulse-home" XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$_session_dir/pulse-home" \
    "${session_tie[@]}" pulseaudio --daemonize=no --system=false -n -F "$_session_dir/default.pa" \
    --exit-idle-time=-1 --use-pid-file=false --log-target=stderr \
    --disable-shm=no \
    >"$_session_dir/pulse.log" 2>&1 &
  _session_pids+=($!)
  export PULSE_SERVER="unix:$run/native"
  _session_sockets+=("$run/native")
  # No client falls back to another server or starts one of its own.
  cat >"$_session_dir/client.conf" <<PA
default-server = $PULSE_SERVER
autospawn = no
PA
  export PULSE_CLIENTCONFIG="$_session_dir/client.conf" PULSE_RUNTIME_PATH="$run"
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
  chmod 700 "$_session_dir"
  # Everything started from here on carries this mark.
  export ZORVIK_TEST_SESSION="$_session_dir"
  if [ "${ZORVIK_TEST_USE_CALLER_SESSION:-}" = 1 ]; then
    echo "session: the caller's display and sound server (ZORVIK_TEST_USE_CALLER_SESSION=1)"
    if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
      _session_xvfb || return 1
    fi
    if ! pactl info >/dev/null 2>&1; then
      _session_pulse || return 1
    fi
    return 0
  fi
  unset "${_session_forget[@]}"
  mkdir -p "$_session_dir/home" "$_session_dir/run"
  chmod 700 "$_session_dir/run"
  export HOME="$_session_dir/home" XDG_RUNTIME_DIR="$_session_dir/run"
  export XAUTHORITY="$_session_dir/Xauthority"
  # No message bus: nothing reaches the caller's, and none is started.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$_session_dir/no-session-bus"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$_session_dir/no-system-bus"
  export NO_AT_BRIDGE=1
  # Sound goes through the private server only, never straight to a card.
  export ALSOFT_DRIVERS=pulse
  # The desktop's theme, scale and language do not change what is measured.
  export LANG=C.UTF-8
  _session_xvfb || return 1
  _session_pulse || return 1
}

# Processes that carry this session's mark, other than this shell.
_session_marked() {
  local mark="ZORVIK_TEST_SESSION=$_session_dir" path pid var
  for path in /proc/[0-9]*; do
    pid=${path#/proc/}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    while IFS= read -r -d '' var; do
      if [ "$var" = "$mark" ]; then
        echo "$pid"
        break
      fi
    done 2>/dev/null <"$path/environ"
  done
}

# Processes that hold a connection to a server started here.
_session_connected() {
  command -v ss >/dev/null || return 0
  [ ${#_session_sockets[@]} -gt 0 ] || return 0
  local line inodes
  # ss lists the server's end of each connection with the peer's inode;
  # the peers are found by that inode in /proc/*/fd.
  inodes=$(ss -xpn 2>/dev/null | awk -v list="${_session_sockets[*]}" \
    'BEGIN { n = split(list, s, " "); for (i = 1; i <= n; i++) { want[s[i]]; want["@" s[i]] } }
     ($5 in want) { print $8 }' | sort -u)
  [ -z "$inodes" ] && return 0
  for line in $inodes; do
    find /proc/[0-9]*/fd -lname "socket:\[$line\]" 2>/dev/null | cut -d/ -f3
  done | sort -u | grep -vx -e "$$" "${_session_pids[@]/#/-e}" 2>/dev/null
}

# Sends sig to every pid given; true when there was one.
_session_signal() {
  local sig=$1 pid any=1
  shift
  for pid in "$@"; do
    kill "-$sig" "$pid" 2>/dev/null && any=0
  done
  return $any
}

session_stop() {
  [ -n "$_session_dir" ] || return 0
  # What runs from here on is not one of the session's.
  unset ZORVIK_TEST_SESSION
  local round left
  # What the tests left: asked to end, then killed.
  for round in 1 2 3 4 5 6 7 8 9 10; do
    mapfile -t left < <({ _session_marked; _session_connected; } | sort -u |
      grep -vx "$(printf '%s\n' "${_session_pids[@]}")")
    [ ${#left[@]} -eq 0 ] && break
    if [ "$round" -eq 1 ]; then
      echo "session: ending ${#left[@]} process(es) the tests left running:" >&2
      ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")" >&2
      _session_signal TERM "${left[@]}"
    else
      _session_signal KILL "${left[@]}"
    fi
    sleep 0.3
  done
  local pid
  for pid in "${_session_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${_session_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  _session_pids=()
  _session_sockets=()
  # Anything started under the servers' own mark too.
  mapfile -t left < <(_session_marked)
  [ ${#left[@]} -gt 0 ] && _session_signal KILL "${left[@]}"
  rm -rf "$_session_dir"
  _session_dir=""
}
