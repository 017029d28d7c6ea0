#!/usr/bin/env bash
# Installs the built system as the program root the programs expect, and does the system steps.
# Usage: install.sh [--storage-folder DIR]... [--sysmav-password-stdin] [prefix]
#                                       install into prefix (default /opt/mav); running it again
#                                       changes nothing; each DIR becomes a folder the database
#                                       server's file functions may work in (made when missing);
#                                       --sysmav-password-stdin: SYSMAV's password is the first
#                                       line of standard input (another computer's, to join it)
#        install.sh --uninstall [prefix]
#                                       stop the programs of the installation (the services first),
#                                       then remove what it made and still owns (what another
#                                       installation took over stays); storages, settings and the
#                                       user "mav" stay; refused while the database server keeps
#                                       the function library loaded
# It lays out prefix with `cmake --install`, creates the services' system group and user "mav"
# and the operators' group "mav-operators" (the user "mav" joins it), makes the machine registry
# folder root:mav-operators 0750 with its file "HKLM.reg" 0640 and the services' secrets
# "Secrets.reg" root:mav 0640 (moving "SysdbaPassword" there from "HKLM.reg"), writes the
# registry defaults it owns where they are missing ("RootPath", "RootDir", "Version"), gives the
# database users passwords of their own, drawn from /dev/urandom where none or the built-in one is
# set ("SysmavPassword" in "HKLM.reg" and the server's registry, "SysdbaPassword" in "Secrets.reg";
# scripts/start-firebird.sh gives them to the server; never shown), registers
# the automation library, puts the database server's function library into the server's UDF
# folder, gives the database server a registry of its own that its user "firebird" reads
# (/etc/mav-server: "RootPath" and "ServerFileRoots", by default /var/lib/mav-storages, whose
# storages root, the services and the group "mav-operators" make, each touching only his own
# there), makes ".mav" in the home folder of "firebird" for the locks and sockets of the manager
# the server starts, and writes the services' units. Run as root. For tests the places move: BUILD_DIR (the
# build), MAV_REGISTRY_DIR (instead of /etc/mav), MAV_SERVER_REGISTRY_DIR (instead of
# /etc/mav-server), MAV_STORAGE_DIR (instead of /var/lib/mav-storages), MAV_SYSTEMD_UNIT_DIR
# (instead of /etc/systemd/system), MAV_UDF_DIR (the server's UDF folder), MAV_SERVER_USER_HOME
# (instead of the home folder of "firebird", where ".mav" is made for it); MAV_STOP_SECONDS
# (default 10) bounds each wait for a program to end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
uninstall=0
prefix=/opt/mav
storage_folders=()
sysmav_stdin=0
usage() { sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) uninstall=1 ;;
    --storage-folder)
      case "${2:-}" in /*) storage_folders+=("$2"); shift ;;
        *) echo "install.sh: --storage-folder needs an absolute folder" >&2; exit 2 ;; esac ;;
    --sysmav-password-stdin) sysmav_stdin=1 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
    *) prefix=$1 ;;
  esac
  shift
done
case "$prefix" in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
# One spelling of a path (no ".", "..", doubled or trailing slashes; links stay as they are), so
# that the prefix, its manifest's files and the list of installations compare as they are typed.
spelled() { realpath -m -s -- "$1"; }
prefix=$(spelled "$prefix")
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
registry() { "$prefix/bin/mavarc-registry" "$@"; }

# The list of installations on this machine (one prefix a line): an uninstallation leaves what
# another of them laid out as well.
installations=$registry_dir/installations
# The database server: its user and its program, the only processes whose hold on the function
# library keeps it.
fb_user=firebird
fb_program=/usr/sbin/firebird
udf_file=$udf_dir/mavArcUDF.so

# The services: program, unit, the program's switches that write and remove the unit, and whether
# its complaints are shown (the window programs' are noise).
services=("wtelvar wtelvar -install -uninstall shown" "HulmServer HulmServer INSTALL UNINSTALL shown"
  "HulmManager mavArcManagerService -INSTALL -UNINSTALL quiet" "HdaGate MavOpcHdaSvc -install -uninstall quiet")
# A unit's program as systemd reads it: quoted as the programs write it.
unit_word() {
  local word=$1
  word=${word//\\/\\\\}
  word=${word//\"/\\\"}
  word=${word//%/%%}
  word=${word//\$/\$\$}
  printf '"%s"' "$word"
}
# Whether a unit is this installation's to remove: one that starts its program; a unit that
# starts another program (another installation's) is left, and said so once.
declare -A foreign_unit=()
own_unit() {
  local unit=$1 program=$2 file start word
  file=$unit_dir/$unit.service
  [ -f "$file" ] || return 1
  [ -z "${foreign_unit[$unit]+set}" ] || return 1
  start=$(sed -n 's/^ExecStart=//p' "$file" | head -n 1)
  word=$(unit_word "$(realpath -m "$prefix/Bin/$program/$program")")
  case "$start" in "$word" | "$word "*) return 0 ;; esac
  foreign_unit[$unit]=1
  case "$start" in *[[:cntrl:]]*) start="?" ;; esac
  say "left the unit $file: it starts ${start:-nothing}, which this installation did not lay out"
  return 1
}
# The services' units: each program writes its own, and removes only its own.
units() {
  local verb=$1 service program unit on off errors word
  for service in "${services[@]}"; do
    read -r program unit on off errors <<< "$service"
    [ -x "$prefix/Bin/$program/$program" ] || continue
    if [ "$verb" = install ]; then word=$on; elif own_unit "$unit" "$program"; then word=$off; else continue; fi
    if [ "$errors" = quiet ]; then
      "$prefix/Bin/$program/$program" "$word" >/dev/null 2>&1 || true
    else
      "$prefix/Bin/$program/$program" "$word" >/dev/null || true
    fi
  done
  if [ "$unit_dir" = /etc/systemd/system ] && [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi
}

# The program a process runs, read from its own /proc/<pid>/exe link (without " (deleted)");
# nothing for a process that is gone or ending, or whose program's name holds a control character
# (such a name is never one the installation laid out, and never printed).
program_of() {
  local exe
  exe=$(readlink -- "/proc/$1/exe" 2>/dev/null && echo .) || return 0
  exe=${exe%$'\n.'}
  exe=${exe% (deleted)}
  case "$exe" in /*) ;; *) return 0 ;; esac
  case "$exe" in *[[:cntrl:]]*) return 0 ;; esac
  printf '%s' "$exe"
}
user_of() { stat -c %U "/proc/$1" 2>/dev/null || echo "?"; }
# The files the installation laid out, as the kernel names a process's program: with every
# symbolic link of the path followed.
declare -A laid_out=()
read_manifest() {
  local file
  while IFS= read -r file; do [ -z "$file" ] || laid_out[$file]=1; done < <(manifest_files | xargs -r -d '\n' realpath -m --)
}
# The files of the manifest under the prefix, in one spelling (an earlier installation's manifest
# may spell the prefix otherwise).
manifest_files() {
  local file
  [ -f "$manifest" ] || return 0
  grep '^/' "$manifest" | xargs -r -d '\n' realpath -m -s -- |
    while IFS= read -r file; do case "$file" in "$prefix"/*) printf '%s\n' "$file" ;; esac; done
}
# The running programs of the installation, as "pid program" lines: one look at /proc finds the
# candidates (a machine under load forks slowly), each then judged by its own exe link.
installed_processes() {
  local entry pid exe
  [ ${#laid_out[@]} -gt 0 ] || return 0
  while IFS= read -r -d '' entry && IFS= read -r -d '' exe; do
    pid=${entry#/proc/}
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    exe=${exe% (deleted)}
    [ -n "$exe" ] && [ -n "${laid_out[$exe]+set}" ] || continue
    exe=$(program_of "$pid")
    if [ -n "$exe" ] && [ -n "${laid_out[$exe]+set}" ]; then printf '%s %s\n' "$pid" "$exe"; fi
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h\0%l\0' 2>/dev/null)
  return 0
}
stop_seconds=${MAV_STOP_SECONDS:-10}
case "$stop_seconds" in ''|*[!0-9]*) echo "install.sh: MAV_STOP_SECONDS is not a number of seconds" >&2; exit 2 ;; esac
# The processes of a list ("pid program" lines) that still run that program, each looked at anew.
still_running() {
  local pid exe
  while read -r pid exe; do
    if [ -n "$pid" ] && [ "$(program_of "$pid")" = "$exe" ]; then printf '%s %s\n' "$pid" "$exe"; fi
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
# Sends a signal to a process of a list while it still runs that program, looked at just before,
# so that a number another program took since is left alone.
signal() {
  [ "$(program_of "$2")" = "$3" ] && kill "-$1" "$2" 2>/dev/null
}
# Ends the processes of a list: SIGTERM, then SIGKILL to those left after the bound.
stop_processes() {
  local pid exe left
  left=$(still_running "$1")
  [ -n "$left" ] || return 0
  while read -r pid exe; do
    if signal TERM "$pid" "$exe"; then say "stopping ${exe##*/} (process $pid, user $(user_of "$pid"))"; fi
  done <<< "$left"
  left=$(wait_gone "$left")
  [ -n "$left" ] || return 0
  while read -r pid exe; do
    if [ -n "$pid" ] && signal KILL "$pid" "$exe"; then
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
  local service program unit on off errors running
  if [ "$unit_dir" = /etc/systemd/system ] && [ -d /run/systemd/system ]; then
    for service in "${services[@]}"; do
      read -r program unit on off errors <<< "$service"
      own_unit "$unit" "$program" || continue
      running=$(systemctl is-active "$unit.service" 2>/dev/null || true)
      systemctl disable --now --quiet "$unit.service" 2>/dev/null || true
      [ "$running" != active ] || say "stopped the service $unit (systemctl disable --now $unit)"
    done
  fi
  local all kernel
  kernel=" $(realpath -m "$prefix/Bin/wtelvar/wtelvar")"
  all=$(installed_processes)
  stop_processes "$(grep -vF -- "$kernel" <<< "$all" || true)"
  stop_processes "$(grep -F -- "$kernel" <<< "$all" || true)"
  # Started meanwhile (a manager a storage asked for as its writers ended).
  stop_processes "$(installed_processes)"
}
# The processes that have the server's function library loaded, as "pid program user" lines; with
# "server", the database server's own (its user and program), else everybody else's.
udf_holders() {
  local library whose=$1 line pid program user server
  local -A seen=()
  library=$(realpath "$udf_file" 2>/dev/null) || return 0
  while IFS= read -r line; do
    case "$line" in *" $library" | *" $library (deleted)") ;; *) continue ;; esac
    pid=${line#/proc/}
    pid=${pid%%/*}
    [ -z "${seen[$pid]+set}" ] || continue
    seen[$pid]=1
    program=$(program_of "$pid")
    user=$(user_of "$pid")
    server=other
    if [ "$program" = "$fb_program" ] && [ "$user" = "$fb_user" ]; then server=server; fi
    [ "$server" = "$whose" ] || continue
    printf '%s %s %s\n' "$pid" "${program:-?}" "$user"
  done < <(grep -F -- " $library" /proc/[0-9]*/maps 2>/dev/null)
  return 0
}
# The other installations the list names, as it spells them.
other_installations() {
  local other
  [ -f "$installations" ] || return 0
  while IFS= read -r other || [ -n "$other" ]; do
    if [ -n "$other" ] && [ "$(spelled "$other")" != "$prefix" ]; then printf '%s\n' "$other"; fi
  done < "$installations"
}
# The other installations on this machine that laid out the server's function library as well.
udf_sharers() {
  local others other
  others=$(other_installations) || return
  while IFS= read -r other; do
    if [ -n "$other" ] && [ -f "$other/.mav-install-manifest" ] &&
      grep -qxF -- "$udf_file" "$other/.mav-install-manifest"; then
      printf '%s\n' "$other"
    fi
  done <<< "$others"
}
# The library the automation classes are registered with.
registered_library() {
  local clsid
  clsid=$(registry get 'Software\Classes\mavArc.mavArcView\CLSID' '' 2>/dev/null) || return 0
  registry get "Software\\Classes\\CLSID\\$clsid\\InprocServer32" '' 2>/dev/null || true
}

if [ "$uninstall" = 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "install.sh: run as root" >&2; exit 1; }
  read_manifest
  stop_installation
  # The database server keeps the library loaded while it has storages open: removed under it,
  # the server would lose the functions the storages declare. Their users ended above, so the
  # server normally lets it go soon. Anybody else's program that maps the library keeps its copy.
  own_udf=0
  if [ -f "$udf_file" ] && cmp -s "$udf_file" "$prefix/lib/mavArcUDF.so"; then
    own_udf=1
    sharers=$(udf_sharers)
    if [ -n "$sharers" ]; then
      own_udf=0
      say "left the database server's function library $udf_file: the installation in ${sharers%%$'\n'*} laid it out as well"
    fi
  fi
  if [ "$own_udf" = 1 ]; then
    deadline=$(($(now_us) + stop_seconds * 1000000))
    while holders=$(udf_holders server) && [ -n "$holders" ] && [ "$(now_us)" -lt "$deadline" ]; do sleep 0.2; done
    while read -r pid program user; do
      [ -z "$pid" ] ||
        say "process $pid (user $user, program $program) has the database server's function library $udf_file loaded; it is not the database server: left running"
    done <<< "$(udf_holders other)"
    if [ -n "$holders" ]; then
      {
        echo "install.sh: the database server's function library $udf_file is loaded by:"
        while read -r pid program user; do echo "  process $pid ($program)"; done <<< "$holders"
        guards=$(while read -r pid program user; do
          parent=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
          if [ -n "$parent" ] && [ "$(program_of "$parent")" = /usr/sbin/fbguard ]; then echo "$parent"; else echo "$pid"; fi
        done <<< "$holders" | sort -u | tr '\n' ' ')
        echo "install.sh: the programs of the installation are stopped, nothing is removed; stop the database server"
        echo "  (kill ${guards% }), run this again, then start the server: bash $root/scripts/start-firebird.sh"
      } >&2
      exit 1
    fi
  fi
  units uninstall
  if [ -x "$prefix/bin/mavarc-regsvr" ]; then
    registered=$(registered_library)
    if [ -z "$registered" ] || [ "$(realpath -m "$registered")" = "$(realpath -m "$prefix/Bin/libmavArc.so")" ]; then
      "$prefix/bin/mavarc-regsvr" -u -s "$prefix/Bin/libmavArc.so" || true
    else
      say "left the registration of the automation library: it names $registered"
    fi
  fi
  # From here on no program of the installation starts again, not even from a file held open:
  # its files (not the links among them, which may lead out) lose their execute bits; what started
  # meanwhile is stopped, then the files go.
  files=() plain=()
  while IFS= read -r file; do
    files+=("$file")
    if [ -f "$file" ] && [ ! -L "$file" ]; then plain+=("$file"); fi
  done < <(manifest_files)
  [ ${#plain[@]} -eq 0 ] || chmod a-x -- "${plain[@]}"
  for _ in 1 2 3; do
    left=$(installed_processes)
    [ -n "$left" ] || break
    stop_processes "$left"
  done
  [ "$own_udf" = 0 ] || rm -f "$udf_file"
  if [ -f "$manifest" ]; then
    [ ${#files[@]} -eq 0 ] || rm -f -- "${files[@]}"
    rm -f "$manifest"
    # The folders it made, once empty; anything else there stays.
    find "$prefix" -depth -type d -empty -delete 2>/dev/null || true
  fi
  # The list loses this installation only when the new list was written whole.
  if [ -f "$installations" ]; then
    kept=$(other_installations)
    if ! (umask 0077 && if [ -n "$kept" ]; then printf '%s\n' "$kept"; fi > "$installations.new"); then
      rm -f "$installations.new"
      echo "install.sh: the list of installations $installations could not be written; it still names $prefix" >&2
      exit 1
    fi
    mv -f "$installations.new" "$installations"
  fi
  left=$(installed_processes)
  if [ -n "$left" ]; then
    {
      echo "install.sh: the installation in $prefix is removed, but these processes still run its removed programs; end them:"
      while read -r pid exe; do echo "  process $pid (user $(user_of "$pid")): $exe"; done <<< "$left"
    } >&2
    exit 1
  fi
  say "removed the installation in $prefix; settings in $registry_dir and storages stay"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "install.sh: run as root" >&2; exit 1; }

builtin_password() { sed -n "s/.*$1\[\] = \"\(.*\)\";.*/\1/p" "$root/core/platform/builtin_passwords.h"; }
# SYSMAV's password given on standard input (the password of the computers this one joins), taken
# before anything is laid out: printable characters, not the built-in one, UTF-8, at most 255 bytes.
given_sysmav=""
if [ "$sysmav_stdin" = 1 ]; then
  IFS= read -r given_sysmav || true
  case "$given_sysmav" in
    "" | *[[:cntrl:]]* | "$(builtin_password kSysmavBuiltinPassword)")
      echo "install.sh: --sysmav-password-stdin needs SYSMAV's password on the first line of standard input: printable characters, not the built-in one" >&2
      exit 2
      ;;
  esac
  # The rule of the set-up script, which gives it to the server: one every program can send.
  fault=$(source "$root/scripts/start-firebird.sh" && password_fault "$given_sysmav")
  if [ -n "$fault" ]; then
    echo "install.sh: --sysmav-password-stdin: SYSMAV's password is refused: $fault" >&2
    exit 2
  fi
fi

# A folder that nobody but root can change: root's, and nobody else may write in it, or only with
# the sticky bit (as in a storage folder this script made; an earlier run made them 2770, root and
# the server's group, and the folder loop below gives those the sticky bit).
root_only() { # owner, group, mode (octal)
  [ "$1" = 0 ] && { [ $((8#$3 & 8#022)) = 0 ] || [ $((8#$3 & 8#1000)) != 0 ] || [ "$2 $3" = "${fb_group:-} 2770" ]; }
}
# Judges each named storage folder before anything is laid out: the folders on its way that exist,
# and the folder itself when it exists, must be root's alone (a link on the way must be root's);
# else the line names the folder, its owner and mode, and the script ends with 1. Each level is
# looked at from inside the one before it.
judge_storage_folder() (
  local folder=$1 part parts owner group mode
  refuse() { echo "install.sh: the storage folder $folder is refused: $*" >&2; exit 1; }
  IFS=/ read -ra parts <<< "$(spelled "$folder")"
  cd /
  for part in "${parts[@]}" ""; do
    read -r owner group mode <<< "$(stat -c '%u %G %a' .)"
    root_only "$owner" "$group" "$mode" ||
      refuse "$(pwd -P) can be changed by others than root (owner $(stat -c %U .), mode $mode)"
    [ -n "$part" ] || continue
    if [ -L "$part" ] && [ "$(stat -c %u -- "$part")" != 0 ]; then
      refuse "$(pwd -P)/$part is a link of $(stat -c %U -- "$part") (mode $(stat -c %a -- "$part"))"
    fi
    [ -e "$part" ] || exit 0
    [ -d "$part" ] || refuse "$(pwd -P)/$part is not a folder (owner $(stat -c %U -- "$part"), mode $(stat -c %a -- "$part"))"
    cd -P -- "$part"
  done
)
fb_group=$(id -gn "$fb_user" 2>/dev/null || true)
for folder in "${storage_folders[@]}"; do judge_storage_folder "$folder" || exit 1; done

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
version=$(sed -n 's/^project(mavArchive VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
registry default 'Software\MAV\ArcProgram' RootPath "$prefix"
registry default 'SoftWare\MAV' RootDir "$prefix"
registry default 'Software\MAV\ArcProgram' Version "$version"
"$prefix/bin/mavarc-regsvr" -s "$prefix/Bin/libmavArc.so"
secrets=$registry_dir/Secrets.reg
[ -f "$secrets" ] || (umask 0077 && printf 'MAVREG 1\n' > "$secrets")
registry move-to-secrets 'Software\MAV\ArcProgram' SysdbaPassword
# The database users' passwords of this installation: drawn from the system's random source where
# none is set or the built-in one still is, kept otherwise; written through standard input and
# never shown (command lines are everybody's to read).
new_password() {
  local drawn
  drawn=$(head -c 64 /dev/urandom | base64 -w 0 | tr -dc 'A-Za-z0-9')
  [ ${#drawn} -ge 32 ] || { echo "install.sh: the system's random source gave too little" >&2; exit 1; }
  printf '%s' "${drawn:0:32}"
}
own_password() { # registry switch, value name, built-in constant
  local now user
  now=$(registry $1 get 'Software\MAV\ArcProgram' "$2" 2>/dev/null) || now=""
  if [ -z "$now" ] || [ "$now" = "$(builtin_password "$3")" ]; then
    new_password | registry $1 set 'Software\MAV\ArcProgram' "$2" --stdin
    user=${2%Password}
    say "gave the database user ${user^^} a password of this installation (in $(registry $1 file))"
  fi
}
chown root:mav-operators "$registry_dir" "$registry_dir/HKLM.reg"
chmod 0750 "$registry_dir"
chmod 0640 "$registry_dir/HKLM.reg"
chown root:mav "$secrets"
chmod 0640 "$secrets"
# The programs' reader of the settings stays beside them (an uninstallation keeps it):
# scripts/start-firebird.sh reads the passwords with it once the programs are gone.
install -m 0755 -o root -g root "$prefix/bin/mavarc-registry" "$registry_dir/.mavarc-registry.new"
mv -f "$registry_dir/.mavarc-registry.new" "$registry_dir/mavarc-registry"
[ -f "$registry_dir/HKLM.reg.lock" ] && chown root:mav "$registry_dir/HKLM.reg.lock" && chmod 0660 "$registry_dir/HKLM.reg.lock"
# Once the files are closed to others.
if [ -n "$given_sysmav" ]; then
  if [ "$(registry get 'Software\MAV\ArcProgram' SysmavPassword 2>/dev/null)" != "$given_sysmav" ]; then
    printf '%s' "$given_sysmav" | registry set 'Software\MAV\ArcProgram' SysmavPassword --stdin
    say "gave the database user SYSMAV the password of standard input (in $(registry file))"
  fi
else
  own_password "" SysmavPassword kSysmavBuiltinPassword
fi
own_password --secrets SysdbaPassword kSysdbaDefaultPassword

# The database server loads the function library from its own folder. The manifest names it, and
# the list of installations names this one, so that uninstalling another installation of the same
# build leaves it.
if [ -d "$udf_dir" ] && ! cmp -s "$prefix/lib/mavArcUDF.so" "$udf_file"; then
  temp=$(mktemp "$udf_dir/.mavArcUDF.XXXXXX")
  install -m 0755 "$prefix/lib/mavArcUDF.so" "$temp"
  mv -f "$temp" "$udf_file"
fi
if [ -f "$udf_file" ]; then printf '%s\n' "$udf_file" >> "$manifest"; fi
if ! grep -qsxF -- "$prefix" "$installations"; then (umask 0077 && printf '%s\n' "$prefix" >> "$installations"); fi

# Makes a storage folder (root, the server's group, 3770) only where nobody but root can put
# anything in its place: each folder on its way is root's and nobody else may write in it, or only
# with the sticky bit (as in a storage folder); a link on the way is root's; each missing folder is
# made anew, never through what appeared there meanwhile. Each step is taken from inside the folder
# before it, so a name is looked up where it was judged.
make_storage_folder() (
  local folder=$1 part parts owner mode made
  refuse() { echo "install.sh: the storage folder $folder is not made: $*" >&2; exit 1; }
  IFS=/ read -ra parts <<< "$(spelled "$folder")"
  cd /
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    read -r owner mode <<< "$(stat -c '%u %a' .)"
    if [ "$owner" != 0 ] || { [ $((8#$mode & 8#022)) != 0 ] && [ $((8#$mode & 8#1000)) = 0 ]; }; then
      refuse "$(pwd -P) is open to others than root (owner $(stat -c %U .), mode $mode)"
    fi
    made=0
    if [ -L "$part" ]; then
      [ "$(stat -c %u -- "$part")" = 0 ] || refuse "$(pwd -P)/$part is a link of $(stat -c %U -- "$part")"
    elif [ ! -e "$part" ]; then
      mkdir -m 0755 -- "$part" 2>/dev/null || refuse "$(pwd -P)/$part appeared while it was made"
      made=1
    fi
    cd -P -- "$part"
  done
  [ "$made" = 1 ] || exit 0
  chown root:"$fb_group" .
  chmod 3770 .
)

# The database server's own registry: its user reads the program root (the manager requests
# start the installation's manager) and the folders its file functions may work in; root alone
# writes it. The folders stay as the administrator set them; each named one is added.
if getent passwd "$fb_user" >/dev/null; then
  fb_group=$(id -gn "$fb_user")
  if [ -L "$server_registry_dir" ]; then echo "install.sh: $server_registry_dir is a symbolic link" >&2; exit 1; fi
  [ -d "$server_registry_dir" ] || install -d -m 0750 -o root -g "$fb_group" "$server_registry_dir"
  server_registry() { MAV_REGISTRY_DIR=$server_registry_dir registry "$@"; }
  server_registry default 'Software\MAV\ArcProgram' RootPath "$prefix"
  # The manager the server starts opens storages as SYSMAV, as the server's user.
  sysmav=$(registry get 'Software\MAV\ArcProgram' SysmavPassword)
  if [ "$(server_registry get 'Software\MAV\ArcProgram' SysmavPassword 2>/dev/null)" != "$sysmav" ]; then
    printf '%s' "$sysmav" | server_registry set 'Software\MAV\ArcProgram' SysmavPassword --stdin
  fi
  roots=$(server_registry get 'Software\MAV\ArcProgram' ServerFileRoots 2>/dev/null || true)
  set_roots=$roots
  [ ${#storage_folders[@]} -gt 0 ] || [ -n "$roots" ] || storage_folders=("$default_storage_dir")
  for folder in "${storage_folders[@]}"; do
    folder=${folder%/}
    # A new storage folder: the server creates databases there, its group members manage them;
    # an existing one (the default one too) is judged again.
    judge_storage_folder "$folder" || exit 1
    [ -e "$folder" ] || [ -L "$folder" ] || make_storage_folder "$folder"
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
  # made it. Each is judged and changed from inside (as "."), so that a link an operator puts in
  # its place meanwhile, where he may, turns the change onto nothing else.
  while IFS= read -r folder; do
    [ -n "$folder" ] && [ -d "$folder" ] && [ ! -L "$folder" ] || continue
    (
      cd -P -- "$folder" 2>/dev/null || exit 0
      case "$(stat -c '%u %G %a' .)" in "0 $fb_group 2770" | "0 $fb_group 3770") ;; *) exit 0 ;; esac
      chmod 3770 .
      acl="group:mav-operators:rwx,default:user::rwx,default:group::rwx,default:group:$fb_group:rwx"
      acl="$acl,default:mask::rwx,default:other::---"
      command -v setfacl >/dev/null || {
        echo "install.sh: setfacl is missing (Debian package acl): run scripts/install-packages.sh, then this again" >&2
        exit 1
      }
      setfacl -m "$acl" .
    )
  done <<< "$roots"
  chown root:"$fb_group" "$server_registry_dir" "$server_registry_dir/HKLM.reg"
  chmod 0750 "$server_registry_dir"
  chmod 0640 "$server_registry_dir/HKLM.reg"
  # The manager the server starts keeps its locks and sockets in ".mav" of the home folder the
  # password database gives the server's user; the package makes that folder root's, so the user
  # cannot make ".mav" there itself. What stands there already stays as it is (the programs tell
  # what is wrong with it).
  fb_home=${MAV_SERVER_USER_HOME:-$(getent passwd "$fb_user" | cut -d: -f6)}
  if [ "${fb_home#/}" = "$fb_home" ] || [ ! -d "$fb_home" ]; then
    say "the home folder \"$fb_home\" of $fb_user is no folder: the manager the database server starts cannot run"
  elif [ ! -e "$fb_home/.mav" ] && [ ! -L "$fb_home/.mav" ]; then
    install -d -o "$fb_user" -g "$fb_group" -m 0700 "$fb_home/.mav"
  fi
  # A storage the users' aliases name outside the storage folders is refused once the server starts
  # again with them: named now, as the set-up script names it before it restarts the server.
  (
    source "$root/scripts/start-firebird.sh"
    server_registry=$server_registry_dir
    engine_pids() { return 0; }
    access=$(database_access)
    [ "$access" = Full ] || name_storages_outside "$(storages_outside "$access")" "$access" 2>&1 |
      sed 's/^start-firebird:/install.sh:/' >&2
  ) || true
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
