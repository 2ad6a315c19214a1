#!/usr/bin/env bash
# Installs every Debian package the three build configurations need, only
# when something is missing. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# zbar's development package pulls in ImageMagick's, which cannot be
# installed for two architectures at once: the armhf one brings zbar.h (the
# same for both) and the armhf link library; the native build links the
# runtime library by its soname (barcode/CMakeLists.txt).
NATIVE_PKGS=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev rapidjson-dev libzxing-dev libzbar0
  libeigen3-dev libutf8proc-dev libsimde-dev libpng-dev
  g++-arm-linux-gnueabihf qemu-user
  clang lld
)
ARMHF_PKGS=(
  libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf
  libzxing-dev:armhf libzbar-dev:armhf libutf8proc-dev:armhf libpng-dev:armhf
  libarm-compute-dev:armhf
)
# Native packages carry the native architecture, so that an installed armhf
# copy never answers for a missing native one.
NATIVE_ARCH="$(dpkg --print-architecture)"
NATIVE_PKGS=("${NATIVE_PKGS[@]/%/:${NATIVE_ARCH}}")

# Prints each "name:arch" not installed for that architecture; a package of
# architecture "all" counts for every one.
missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status} ${Architecture}\n' "${p%%:*}" 2>/dev/null |
      grep -Eq "^install ok installed (${p##*:}|all)$"; then
      echo "$p"
    fi
  done
}

mapfile -t missing_native < <(missing_of "${NATIVE_PKGS[@]}")
mapfile -t missing_armhf < <(missing_of "${ARMHF_PKGS[@]}")

if [ ${#missing_native[@]} -eq 0 ] && [ ${#missing_armhf[@]} -eq 0 ]; then
  echo "install_deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
$SUDO apt-get update -qq
# Native and foreign packages go in two transactions: apt's resolver gives up
# on some mixed sets that install cleanly one architecture at a time.
if [ ${#missing_native[@]} -gt 0 ]; then
  echo "install_deps: installing ${missing_native[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing_native[@]}"
fi
if [ ${#missing_armhf[@]} -gt 0 ]; then
  echo "install_deps: installing ${missing_armhf[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing_armhf[@]}"
fi
