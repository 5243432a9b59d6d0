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
  libsecp256k1-dev libsodium-dev libidn2-dev
  libvips-dev libvips-tools libarchive-dev zlib1g-dev libbrotli-dev
  libsecret-1-dev libpoppler-cpp-dev gnome-keyring dbus-daemon at-spi2-core
  python3 python3-botocore tmux procps ripgrep strace libedit-dev jq
  taskwarrior hledger bc
  libx11-dev libxext-dev libxrandr-dev libpng-dev
  xvfb openbox xterm x11-xserver-utils xdg-utils libglib2.0-bin libwebkit2gtk-4.1-dev ffmpeg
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

# The MCP reference peers the integration tests start, pinned in testsupport/mcp_peers and
# installed into the build tree. Debian's nodejs and npm only when either is missing (another
# Node's npm can conflict with Debian's). Without them those tests skip.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm || true
fi
peers_src="$root/testsupport/mcp_peers"
peers_dir="$build/mcp_peers"
if command -v npm >/dev/null && ! cmp -s "$peers_src/package-lock.json" "$peers_dir/package-lock.json"; then
  mkdir -p "$peers_dir"
  cp "$peers_src/package.json" "$peers_src/package-lock.json" "$peers_dir/"
  if ! (cd "$peers_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
    rm -f "$peers_dir/package-lock.json"
    echo "setup: the MCP reference peers could not be installed; their tests will skip"
  fi
fi
echo "setup: build tree ready at $build"
