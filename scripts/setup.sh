#!/usr/bin/env bash
# Installs what a Debian 12 machine lacks to build, test, fuzz and benchmark
# the project. Safe to run repeatedly: only missing packages are installed.
set -euo pipefail

PACKAGES=(
    build-essential
    g++
    cmake
    make
    pkg-config
    git
    clang
    libclang-rt-14-dev
    googletest
    libgtest-dev
    libgmock-dev
    ffmpeg
    libcrypto++-dev
    python3
)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

missing=()
for package in "${PACKAGES[@]}"; do
    is_installed "$package" || missing+=("$package")
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
