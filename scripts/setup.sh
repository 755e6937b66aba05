#!/usr/bin/env bash
# Installs what a Debian 12 machine lacks to build, test, fuzz and benchmark
# the project, the outside readers the interop tests run (ffmpeg, GStreamer's
# gst-launch-1.0 with its MP4 demuxer) and the strict MP4 checker (mp4box.js,
# into build-tools/ at the top of the tree). Safe to run repeatedly: only what
# is missing is installed. With --demo, only what the demonstration builds
# with: the compiler, CMake and make.
set -euo pipefail

cd "$(dirname "$0")/.."

MP4BOX_VERSION=2.4.1
CHECKER_DIR=build-tools

DEMO_PACKAGES=(
    build-essential
    g++
    cmake
    make
)

PACKAGES=(
    "${DEMO_PACKAGES[@]}"
    pkg-config
    git
    clang
    libclang-rt-14-dev
    googletest
    libgtest-dev
    libgmock-dev
    ffmpeg
    gstreamer1.0-tools
    gstreamer1.0-plugins-good
    libcrypto++-dev
    libavcodec-dev
    libavformat-dev
    libavutil-dev
    libswscale-dev
    python3
    valgrind
)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# install_packages PACKAGE... [--node]
install_packages() {
    local missing=()
    for package in "$@"; do
        if [ "$package" = --node ]; then
            # A machine may carry Node.js from elsewhere, npm included: only
            # the commands matter.
            command -v node > /dev/null || missing+=(nodejs)
            command -v npm > /dev/null || missing+=(npm)
        else
            is_installed "$package" || missing+=("$package")
        fi
    done

    if [ "${#missing[@]}" -eq 0 ]; then
        return
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
        exit 1
    fi
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

installed_checker_version() {
    node -p "require('./$CHECKER_DIR/node_modules/mp4box/package.json').version" 2> /dev/null || true
}

install_checker() {
    if [ "$(installed_checker_version)" = "$MP4BOX_VERSION" ]; then
        return
    fi
    echo "setup: installing mp4box@$MP4BOX_VERSION into $CHECKER_DIR"
    mkdir -p "$CHECKER_DIR"
    npm install --prefix "$CHECKER_DIR" --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
        "mp4box@$MP4BOX_VERSION"
}

if [ "${1:-}" = --demo ]; then
    install_packages "${DEMO_PACKAGES[@]}"
else
    install_packages "${PACKAGES[@]}" --node
    install_checker
fi
