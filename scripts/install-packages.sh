#!/usr/bin/env bash
# Installs every Debian package the project needs (as root, else through sudo). Safe to run again.
# Usage: install-packages.sh
set -euo pipefail
usage() { sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
esac

packages=(
  build-essential g++ cmake ninja-build pkg-config ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  firebird3.0-server firebird3.0-utils firebird-dev libib-util
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-charts-dev qt6-remoteobjects-dev
  libzip-dev zlib1g-dev libxlsxwriter-dev libisal-dev tzdata qt6-translations-l10n
  python3 git clang-format ccache acl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
