#!/usr/bin/env bash
# Installs the built system as the program root the programs expect, and does the system steps.
# Usage: install.sh [--storage-folder DIR]... [prefix]
#                                       install into prefix (default /opt/mav); running it again
#                                       changes nothing; each DIR becomes a folder the database
#                                       server's file functions may work in (made when missing)
#        install.sh --uninstall [prefix]
#                                       stop the programs of the installation (the services first),
#                                       then remove what it made; storages, settings and the user
#                                       "mav" stay; refused while the database server keeps the
#                                       function library loaded
# It lays out prefix with `cmake --install`, creates the services' system group and user "mav"
# and the operators' group "mav-operators" (the user "mav" joins it), makes the machine registry
# folder root:mav-operators 0750 with its file "HKLM.reg" 0640 and the services' secrets
# "Secrets.reg" root:mav 0640 (moving "SysdbaPassword" there from "HKLM.reg"), writes the
# registry defaults it owns where they are missing ("RootPath", "RootDir", "Version"), registers
# the automation library, puts the database server's function library into the server's UDF
# folder, gives the database server a registry of its own that its user "firebird" reads
# (/etc/mav-server: "RootPath" and "ServerFileRoots", by default /var/lib/mav-storages, whose
# storages root, the services and the group "mav-operators" make) and writes the services' units.
# Run as root. For tests the places move: BUILD_DIR (the build), MAV_REGISTRY_DIR (instead of
# /etc/mav), MAV_SERVER_REGISTRY_DIR (instead of /etc/mav-server), MAV_STORAGE_DIR (instead of
# /var/lib/mav-storages), MAV_SYSTEMD_UNIT_DIR (instead of /etc/systemd/system), MAV_UDF_DIR (the
# server's UDF folder); MAV_STOP_SECONDS (default 10) bounds each wait for a program to end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
uninstall=0
prefix=/opt/mav
storage_folders=()
usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; }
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

# The running programs of the installation: processes whose program is a file it laid out, as
# "pid program" lines (one that ended but is not reaped yet has no program). One look at /proc for
# all of them: a machine under load forks slowly.
processes() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h %l\n' 2>/dev/null |
    sed -n 's|^/proc/\([0-9][0-9]*\) \(/.*\)|\1 \2|p' | sed 's/ (deleted)$//'
}
exe_of() { processes | sed -n "s|^$1 ||p"; }
declare -A laid_out=()
installed_processes() {
  local pid exe
  while read -r pid exe; do
    if [ -n "${laid_out[$exe]+set}" ]; then printf '%s %s\n' "$pid" "$exe"; fi
  done < <(processes)
  return 0
}
stop_seconds=${MAV_STOP_SECONDS:-10}
case "$stop_seconds" in ''|*[!0-9]*) echo "install.sh: MAV_STOP_SECONDS is not a number of seconds" >&2; exit 2 ;; esac
# The processes of a list ("pid program" lines) that still run that program.
still_running() {
  local pid exe
  local -A now=()
  while read -r pid exe; do now[$pid]=$exe; done < <(processes)
  while read -r pid exe; do
    if [ -n "$pid" ] && [ "${now[$pid]-}" = "$exe" ]; then printf '%s %s\n' "$pid" "$exe"; fi
  done <<< "$1"
  return 0
}
# Microseconds since the epoch.
now_us() { echo "${EPOCHREALTIME/[.,]/}"; }
# Waits until none of the list runs or the bound passes; prints those left.
wait_gone() {
  local left deadline=$(($(now_us) + stop_seconds * 1000000))
  while left=$(still_running "$1") && [ -n "$left" ] && [ "$(now_us)" -lt "$deadline" ]; do sleep 0.2; done
  printf '%s' "$left"
}
# Ends the processes of a list: SIGTERM, then SIGKILL to those left after the bound; each is
# looked at again just before its signal, so that a pid another program took is left alone.
stop_processes() {
  local pid exe user left
  left=$(still_running "$1")
  [ -n "$left" ] || return 0
  while read -r pid exe; do
    user=$(stat -c %U "/proc/$pid" 2>/dev/null || echo "?")
    if kill -TERM "$pid" 2>/dev/null; then say "stopping ${exe##*/} (process $pid, user $user)"; fi
  done <<< "$left"
  left=$(wait_gone "$left")
  [ -n "$left" ] || return 0
  left=$(still_running "$left")
  while read -r pid exe; do
    if [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; then
      say "${exe##*/} (process $pid) did not end in $stop_seconds s: killed"
    fi
  done <<< "$left"
  left=$(wait_gone "$left")
  [ -n "$left" ] || return 0
  echo "install.sh: these programs of the installation do not end; end them and run this again:" >&2
  while read -r pid exe; do echo "  process $pid ($exe)" >&2; done <<< "$left"
  exit 1
}
# The services first: through systemd where it runs them; then whatever program of the
# installation still runs (the services started by hand, managers a storage or the database server
# started, windows), the kernel last, as its clients end before it.
stop_installation() {
  local services=(MavOpcHdaSvc mavArcManagerService HulmServer wtelvar) unit running
  if [ "$unit_dir" = /etc/systemd/system ] && [ -d /run/systemd/system ]; then
    for unit in "${services[@]}"; do
      [ -f "$unit_dir/$unit.service" ] || continue
      running=$(systemctl is-active "$unit.service" 2>/dev/null || true)
      systemctl disable --now --quiet "$unit.service" 2>/dev/null || true
      [ "$running" != active ] || say "stopped the service $unit (systemctl disable --now $unit)"
    done
  fi
  # As the kernel names their programs: with every symbolic link of the path followed.
  local file all kernel
  [ -f "$manifest" ] || return 0
  while IFS= read -r file; do [ -z "$file" ] || laid_out[$file]=1; done < <(grep -v '^$' "$manifest" | xargs -r -d '\n' realpath -m --)
  kernel=" $(realpath -m "$prefix/Bin/wtelvar/wtelvar")"
  all=$(installed_processes)
  stop_processes "$(grep -vF -- "$kernel" <<< "$all" || true)"
  stop_processes "$(grep -F -- "$kernel" <<< "$all" || true)"
  # Started meanwhile (a manager a storage asked for as its writers ended).
  stop_processes "$(installed_processes)"
}
# The processes that have the server's function library loaded, as "pid program" lines.
udf_holders() {
  local library line pid
  local -A exe=() seen=()
  library=$(realpath "$udf_dir/mavArcUDF.so" 2>/dev/null) || return 0
  while read -r pid line; do exe[$pid]=$line; done < <(processes)
  while IFS= read -r line; do
    case "$line" in *" $library") ;; *) continue ;; esac
    pid=${line#/proc/}
    pid=${pid%%/*}
    [ -z "${seen[$pid]+set}" ] || continue
    seen[$pid]=1
    printf '%s %s\n' "$pid" "${exe[$pid]-?}"
  done < <(grep -F -- " $library" /proc/[0-9]*/maps 2>/dev/null)
  return 0
}

if [ "$uninstall" = 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "install.sh: run as root" >&2; exit 1; }
  stop_installation
  # The database server keeps the library loaded while it has storages open: removed under it,
  # the server would lose the functions the storages declare. Their users ended above, so the
  # server normally lets it go soon.
  if [ -f "$udf_dir/mavArcUDF.so" ] && cmp -s "$udf_dir/mavArcUDF.so" "$prefix/lib/mavArcUDF.so"; then
    deadline=$(($(now_us) + stop_seconds * 1000000))
    while holders=$(udf_holders) && [ -n "$holders" ] && [ "$(now_us)" -lt "$deadline" ]; do sleep 0.2; done
    if [ -n "$holders" ]; then
      {
        echo "install.sh: the database server's function library $udf_dir/mavArcUDF.so is loaded by:"
        while read -r pid exe; do echo "  process $pid ($exe)"; done <<< "$holders"
        guards=$(while read -r pid exe; do
          parent=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
          if [ -n "$parent" ] && [ "$(exe_of "$parent")" = /usr/sbin/fbguard ]; then echo "$parent"; else echo "$pid"; fi
        done <<< "$holders" | sort -u | tr '\n' ' ')
        echo "install.sh: the programs of the installation are stopped, nothing is removed; stop the database server"
        echo "  (kill ${guards% }), run this again, then start the server: bash $root/scripts/start-firebird.sh"
      } >&2
      exit 1
    fi
  fi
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
    [ -e "$folder" ] || install -d -m 3770 -o root -g "$fb_group" "$folder"
    if ! printf '%s\n' "$roots" | grep -qxF "$folder"; then roots=${roots:+$roots$'\n'}$folder; fi
  done
  [ "$roots" = "$set_roots" ] || server_registry set 'Software\MAV\ArcProgram' ServerFileRoots "$roots"
  # Storages are made by whoever runs the manager: root, the services (their user is an operator)
  # and the operators, each making a storage's folder as itself. Every storage folder this script
  # made (root, the server's group, 3770; an earlier run's 2770 too) lets the operators' group make
  # folders in it, and what is made in it lets the server's group in, as the server writes the
  # databases there; its sticky bit keeps each one's folders and files from the others (none
  # renames, removes or replaces what another made there; below that, a storage's folder lets in
  # its maker and the server's group only). A folder made otherwise stays as its administrator
  # made it.
  while IFS= read -r folder; do
    [ -n "$folder" ] && [ -d "$folder" ] && [ ! -L "$folder" ] || continue
    case "$(stat -c '%u %G %a' "$folder")" in "0 $fb_group 2770" | "0 $fb_group 3770") ;; *) continue ;; esac
    chmod 3770 "$folder"
    acl="group:mav-operators:rwx,default:user::rwx,default:group::rwx,default:group:$fb_group:rwx"
    acl="$acl,default:mask::rwx,default:other::---"
    command -v setfacl >/dev/null || {
      echo "install.sh: setfacl is missing (Debian package acl): run scripts/install-packages.sh, then this again" >&2
      exit 1
    }
    setfacl -m "$acl" "$folder"
  done <<< "$roots"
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
