#!/bin/sh
# Installs the Debian packages the build needs, but only those missing.
set -e
pkgs="cmake ninja-build g++ make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev libedit-dev"
missing=""
for p in $pkgs; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "missing packages:$missing" >&2
    echo "install them as root:  apt-get install -y$missing" >&2
    exit 1
  fi
fi
echo "installing:$missing"
${SUDO:-} env DEBIAN_FRONTEND=noninteractive apt-get update -q
${SUDO:-} env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
