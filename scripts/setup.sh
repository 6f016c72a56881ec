#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, and any named as arguments;
# quick when all are there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libicu-dev libpugixml-dev libzip-dev libdeflate-dev zlib1g-dev libgsf-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libxlsxwriter-dev
  clang libclang-rt-14-dev llvm-14 clang-format clang-tidy
)
# Extra packages a script needs only for itself, e.g. scripts/screenshot.sh's virtual X server.
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages. Run as root:"
  echo "  apt-get install -y ${missing[*]}"
  exit 1
fi
