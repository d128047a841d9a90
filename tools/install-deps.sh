#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the player and the tests need, skipping those
# already present. Used by both README commands and by CI.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libicu-dev
  libsdl2-dev libsdl2-mixer-dev libsdl2-ttf-dev libsdl2-image-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
