#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# A fast no-op when all of them are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfmt-dev zlib1g-dev nettle-dev libxml2-dev libasio-dev
  python3
  libsqlite3-dev
  libcpp-httplib-dev python3-suds python3-zeep
  libsqlite3-dev sqlite3
  libcpp-httplib-dev python3-suds
  unixodbc-dev libsqliteodbc tdsodbc odbc-postgresql postgresql
  qt6-base-dev qt6-translations-l10n fonts-dejavu-core
  systemd
  locales libc-l10n
  pxlib-dev python3-dbfread python3-dbf libdbd-xbase-perl strace
  clang libclang-rt-14-dev
  libcurl4-openssl-dev libarchive-dev libarchive-tools gcab curl python3-pyftpdlib
  libgsm1-dev libjpeg62-turbo-dev libasound2-dev libv4l-dev ffmpeg
  redis-server
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
