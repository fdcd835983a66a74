#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-format
  # developers' rebuilds (-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); the scripts do not need it
  ccache
  # a fast linker for the many test programs (the build falls back to lld or the default)
  mold
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # core library
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libpulse-dev libsystemd-dev libopenblas-dev libicu-dev
  libopus-dev libogg-dev libglib2.0-dev libfmt-dev
  # the vault is known by the filesystem it lives on: the mount table and filesystem UUIDs
  libmount-dev libblkid-dev
  # application
  qt6-base-dev qt6-base-dev-tools libsecret-1-dev libx11-dev libxtst-dev libxfixes-dev
  libatspi2.0-dev libevdev-dev qcoro-qt6-dev desktop-file-utils
  # tests: real services and independent readers
  pulseaudio pulseaudio-utils xvfb xauth x11-utils xdotool xclip trayer imagemagick xterm
  # tests: a window manager, for windows framed and placed as on a desktop
  openbox
  fonts-dejavu-core dbus dbus-x11 gnome-keyring libsecret-tools python3-dbusmock
  at-spi2-core dunst libnotify-bin python3 python3-numpy python3-torch ffmpeg sox espeak-ng openssl
  libglib2.0-bin
  # tests: the private desktop of every application case makes and removes its folders with the
  # shell's own commands instead of a process each
  bash-builtins
  # tests: runs the speech engine on an emulated CPU without AVX2
  qemu-user
  # tests: the PipeWire sound server most desktops run (never pipewire-audio-client-libraries,
  # whose pipewire-alsa removes pulseaudio)
  pipewire pipewire-pulse wireplumber
  # checks: keeps every core busy while the suite runs, to show it passes on a loaded machine
  stress-ng
)

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
