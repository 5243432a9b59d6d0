#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then configures the build tree.
# Safe to run again: it skips apt-get when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  libboost1.81-all-dev
  libcurl4-openssl-dev libssl-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  nlohmann-json3-dev libyaml-cpp-dev libyaml-dev python3-yaml
  libhowardhinnant-date-dev libfmt-dev libexpected-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libre2-dev
  libsecp256k1-dev libsodium-dev
  libvips-dev libarchive-dev zlib1g-dev libbrotli-dev
  libsecret-1-dev libpoppler-cpp-dev gnome-keyring dbus-daemon
  python3 python3-botocore tmux procps ripgrep
  ffmpeg
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZENTOVA_BUILD_DIR:-$root/build}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZENTOVA_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" >/dev/null
echo "setup: build tree ready at $build"
