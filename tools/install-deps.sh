#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need.
# Idempotent: asks apt only for what is missing, and refreshes the package
# lists only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config mold
  clang lld libclang-rt-14-dev
  zlib1g-dev libbz2-dev libpng-dev libjpeg-dev libgif-dev libzip-dev
  libjson-c-dev libfreetype-dev libvorbis-dev libutf8proc-dev
  libbox2d-dev libimgui-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev ffmpeg
  libsdl2-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.4-dev lua5.4 libmimalloc-dev libglm-dev libboost-dev
  python3 zip unzip fonts-dejavu-core python3-fonttools libsdl2-ttf-dev
  libvulkan-dev mesa-vulkan-drivers libvkd3d-dev glslang-tools
  vulkan-validationlayers spirv-tools vkd3d-compiler python3-pil xvfb xauth xdotool xclip pngcheck gifsicle
  iproute2 net-tools python3-websockets
  sox libsox-fmt-base libsamplerate0-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js runs the flex layout peer; a machine that has node from elsewhere
# (with its own npm) keeps it.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

# The flex layout tests compare against a pinned npm package under node.
install_flex_peer() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/peers/yoga"
  if command -v npm >/dev/null 2>&1 && [ ! -f "$dir/node_modules/yoga-layout/package.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund >/dev/null) || echo "install-deps: npm ci in $dir failed; the flex peer tests will skip"
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_flex_peer
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_flex_peer
