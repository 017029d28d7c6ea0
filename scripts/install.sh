#!/usr/bin/env bash
# Installs the built system as the program root the programs expect, and does the system steps.
# Usage: install.sh [--storage-folder DIR]... [prefix]
#                                       install into prefix (default /opt/mav); running it again
#                                       changes nothing; each DIR becomes a folder the database
#                                       server's file functions may work in (made when missing)
#        install.sh --uninstall [prefix]
#                                       remove what it made; storages, settings and the user "mav" stay
# It lays out prefix with `cmake --install`, creates the services' system group and user "mav"
# and the operators' group "mav-operators" (the user "mav" joins it), makes the machine registry
# folder root:mav-operators 0750 with its file "HKLM.reg" 0640 and the services' secrets
# "Secrets.reg" root:mav 0640 (moving "SysdbaPassword" there from "HKLM.reg"), writes the
# registry defaults it owns where they are missing ("RootPath", "RootDir", "Version"), registers
# the automation library, puts the database server's function library into the server's UDF
# folder, gives the database server a registry of its own that its user "firebird" reads
# (/etc/mav-server: "RootPath" and "ServerFileRoots", by default /var/lib/mav-storages) and writes
# the services' units. Run as root. For tests the places move: BUILD_DIR (the build),
# MAV_REGISTRY_DIR (instead of /etc/mav), MAV_SERVER_REGISTRY_DIR (instead of /etc/mav-server),
# MAV_STORAGE_DIR (instead of /var/lib/mav-storages), MAV_SYSTEMD_UNIT_DIR (instead of
# /etc/systemd/system), MAV_UDF_DIR (the server's UDF folder).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
uninstall=0
prefix=/opt/mav
storage_folders=()
usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) uninstall=1 ;;
    --storage-folder)
      case "${2:-}" in /*) storage_folders+=("$2"); shift ;;
        *) echo "install.sh: --storage-folder needs an absolute folder" >&2; exit 2 ;; esac ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
    *) prefix=$1 ;;
  esac
  shift
done
case "$prefix" in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
registry_dir=${MAV_REGISTRY_DIR:-/etc/mav}
unit_dir=${MAV_SYSTEMD_UNIT_DIR:-/etc/systemd/system}
udf_dir=${MAV_UDF_DIR:-/usr/lib/x86_64-linux-gnu/firebird/3.0/UDF}
server_registry_dir=${MAV_SERVER_REGISTRY_DIR:-/etc/mav-server}
default_storage_dir=${MAV_STORAGE_DIR:-/var/lib/mav-storages}
export MAV_REGISTRY_DIR=$registry_dir MAV_SYSTEMD_UNIT_DIR=$unit_dir
# The programs' install switches run without windows.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
manifest=$prefix/.mav-install-manifest
say() { echo "install.sh: $*"; }

# The services' units: each program writes its own.
units() {
  local verb=$1
  local bin=$prefix/Bin
  [ -x "$bin/wtelvar/wtelvar" ] && "$bin/wtelvar/wtelvar" "-$verb" >/dev/null || true
  [ -x "$bin/HulmServer/HulmServer" ] && "$bin/HulmServer/HulmServer" "${verb^^}" >/dev/null || true
  [ -x "$bin/HulmManager/HulmManager" ] && "$bin/HulmManager/HulmManager" "-${verb^^}" >/dev/null 2>&1 || true
  [ -x "$bin/HdaGate/HdaGate" ] && "$bin/HdaGate/HdaGate" "-$verb" >/dev/null 2>&1 || true
  if [ "$unit_dir" = /etc/systemd/system ] && [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi
}

if [ "$uninstall" = 1 ]; then
  units uninstall
  [ -x "$prefix/bin/mavarc-regsvr" ] && "$prefix/bin/mavarc-regsvr" -u -s "$prefix/Bin/libmavArc.so" || true
  if [ -f "$udf_dir/mavArcUDF.so" ] && cmp -s "$udf_dir/mavArcUDF.so" "$prefix/lib/mavArcUDF.so"; then
    rm -f "$udf_dir/mavArcUDF.so"
  fi
  if [ -f "$manifest" ]; then
    while IFS= read -r file || [ -n "$file" ]; do rm -f "$file"; done < "$manifest"
    rm -f "$manifest"
    # The folders it made, once empty; anything else there stays.
    find "$prefix" -depth -type d -empty -delete 2>/dev/null || true
  fi
  say "removed the installation in $prefix; settings in $registry_dir and storages stay"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "install.sh: run as root" >&2; exit 1; }
[ -x "$build/collector/server/HulmServer" ] || bash "$root/scripts/build.sh"

# The files it laid out, read from its own report rather than the build's shared manifest, so that
# installations from one build into two places never mix.
listing=$(cmake --install "$build" --prefix "$prefix")
printf '%s\n' "$listing" | sed -n 's/^-- \(Installing\|Up-to-date\): //p' |
  while IFS= read -r file; do [ -d "$file" ] || printf '%s\n' "$file"; done | sort -u > "$manifest.new"
mv -f "$manifest.new" "$manifest"

# The services' user and group, which registers servers on the kernel and reads the services'
# secrets; operators of the window programs join a group of their own, which the services' user
# belongs to as well.
getent group mav >/dev/null || groupadd --system mav 2>/dev/null || getent group mav >/dev/null
getent group mav-operators >/dev/null || groupadd --system mav-operators 2>/dev/null ||
  getent group mav-operators >/dev/null
getent passwd mav >/dev/null ||
  useradd --system --gid mav --home-dir /var/lib/mav --no-create-home --shell /usr/sbin/nologin mav 2>/dev/null ||
  getent passwd mav >/dev/null
id -nG mav | tr ' ' '\n' | grep -qx mav-operators || usermod -aG mav-operators mav

# The machine registry: readable by the operators' group only, the services' secrets by the
# services' group only; what an administrator set stays.
mkdir -p "$registry_dir"
registry() { "$prefix/bin/mavarc-registry" "$@"; }
version=$(sed -n 's/^project(mavArchive VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
registry default 'Software\MAV\ArcProgram' RootPath "$prefix"
registry default 'SoftWare\MAV' RootDir "$prefix"
registry default 'Software\MAV\ArcProgram' Version "$version"
"$prefix/bin/mavarc-regsvr" -s "$prefix/Bin/libmavArc.so"
secrets=$registry_dir/Secrets.reg
[ -f "$secrets" ] || (umask 0077 && printf 'MAVREG 1\n' > "$secrets")
registry move-to-secrets 'Software\MAV\ArcProgram' SysdbaPassword
chown root:mav-operators "$registry_dir" "$registry_dir/HKLM.reg"
chmod 0750 "$registry_dir"
chmod 0640 "$registry_dir/HKLM.reg"
chown root:mav "$secrets"
chmod 0640 "$secrets"
[ -f "$registry_dir/HKLM.reg.lock" ] && chown root:mav "$registry_dir/HKLM.reg.lock" && chmod 0660 "$registry_dir/HKLM.reg.lock"

# The database server loads the function library from its own folder.
if [ -d "$udf_dir" ] && ! cmp -s "$prefix/lib/mavArcUDF.so" "$udf_dir/mavArcUDF.so"; then
  temp=$(mktemp "$udf_dir/.mavArcUDF.XXXXXX")
  install -m 0755 "$prefix/lib/mavArcUDF.so" "$temp"
  mv -f "$temp" "$udf_dir/mavArcUDF.so"
fi

# The database server's own registry: its user reads the program root (the manager requests
# start the installation's manager) and the folders its file functions may work in; root alone
# writes it. The folders stay as the administrator set them; each named one is added.
fb_user=firebird
if getent passwd "$fb_user" >/dev/null; then
  fb_group=$(id -gn "$fb_user")
  if [ -L "$server_registry_dir" ]; then echo "install.sh: $server_registry_dir is a symbolic link" >&2; exit 1; fi
  [ -d "$server_registry_dir" ] || install -d -m 0750 -o root -g "$fb_group" "$server_registry_dir"
  server_registry() { MAV_REGISTRY_DIR=$server_registry_dir "$prefix/bin/mavarc-registry" "$@"; }
  server_registry default 'Software\MAV\ArcProgram' RootPath "$prefix"
  roots=$(server_registry get 'Software\MAV\ArcProgram' ServerFileRoots 2>/dev/null || true)
  set_roots=$roots
  [ ${#storage_folders[@]} -gt 0 ] || [ -n "$roots" ] || storage_folders=("$default_storage_dir")
  for folder in "${storage_folders[@]}"; do
    folder=${folder%/}
    # A new storage folder: the server creates databases there, its group members manage them.
    [ -e "$folder" ] || install -d -m 2770 -o root -g "$fb_group" "$folder"
    if ! printf '%s\n' "$roots" | grep -qxF "$folder"; then roots=${roots:+$roots$'\n'}$folder; fi
  done
  [ "$roots" = "$set_roots" ] || server_registry set 'Software\MAV\ArcProgram' ServerFileRoots "$roots"
  chown root:"$fb_group" "$server_registry_dir" "$server_registry_dir/HKLM.reg"
  chmod 0750 "$server_registry_dir"
  chmod 0640 "$server_registry_dir/HKLM.reg"
else
  say "no user $fb_user: the database server's registry is not made (run scripts/install-packages.sh, then this again)"
fi

units install
say "installed in $prefix (registry $registry_dir, units $unit_dir)"
say "start the services: systemctl enable --now wtelvar HulmServer mavArcManagerService MavOpcHdaSvc"
say "without systemd: /run/mav first, then each as the user mav: wtelvar, HulmServer DAEMON, HulmManager -S, HdaGate -s"
say "  (the commands: $root/README.md, \"First steps\", step 2)"
say "the database server reads $server_registry_dir (storage folders: \"ServerFileRoots\"); (re)start it: bash $root/scripts/start-firebird.sh"
say "let an operator use the window programs and read through the service HdaGate: usermod -aG mav-operators <user> (never the services' group mav)"
say "give an operator your storage aliases: $prefix/bin/mavarc-registry give-aliases <user> [alias...]"
