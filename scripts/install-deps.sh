#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root). Only missing packages
# are fetched, so a prepared machine passes through in a second.
set -euo pipefail
packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache git ca-certificates libgtest-dev
  mold  # links in a fraction of GNU ld's time
  clang-14 libfuzzer-14-dev libclang-rt-14-dev  # the fuzz targets and their sanitizers (scripts/fuzz.sh)
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libpulse-dev libsecret-1-dev libcurl4-openssl-dev nlohmann-json3-dev
  libicu-dev libsodium-dev libbrotli-dev libssl-dev libx11-dev libxi-dev libxtst-dev libatspi2.0-dev
  libegl-dev libxcb1-dev  # the shell asks the display which GL renderer it gets
  libfontconfig-dev  # and fontconfig which face "system-ui" draws
  zlib1g-dev libarchive-dev
  libspeexdsp-dev  # the echo canceller of the transcription
  libkissfft-dev  # the correlations that find the echo's delay
  # build tools: asset compression, npm for the engine tarballs, Python for fixtures
  brotli nodejs npm python3 python3-onnx python3-numpy python3-pip
  python3-yaml  # imported by llama.cpp's gguf-py in the fixture tools
  # test services and tools
  xvfb xauth openbox xcompmgr x11-utils xdotool dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils webkit2gtk-driver espeak-ng sox minisign openssl curl
  fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji
  chromium
  # the accessibility bus and GTK's bridge (the vocabulary learner's tests); the Python GTK entry that keys
  # and pastes land in; the clipboard from outside; a terminal emulator as a paste target
  at-spi2-core libatk-adaptor python3-gi gir1.2-gtk-3.0 xclip xterm
  imagemagick x11-apps  # screenshots of the real program (import, xwd)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine with its own Node.js (not Debian's) keeps it.
if command -v npm >/dev/null 2>&1; then
  tmp=(); for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: nothing missing"
fi
