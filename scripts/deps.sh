#!/usr/bin/env bash
# Installs the Debian packages Zorvik builds, runs and tests with.
# Does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libopenal-dev libssl-dev libtinyxml-dev libpulse-dev
  libx11-dev libxext-dev libxfixes-dev libxtst-dev libxss-dev libglib2.0-dev
  xvfb xauth x11-utils dbus-daemon pulseaudio pulseaudio-utils ffmpeg xdotool openssl
  sox locales xdg-utils iproute2 procps
  pipewire pipewire-pulse wireplumber
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
