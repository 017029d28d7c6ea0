#!/usr/bin/env bash
# Checks that the changed lines of C and C++ files follow .clang-format; prints how clang-format
# would write them and fails when they differ. Lines nobody changed are not looked at.
# Usage: check-format.sh [base | --recorded]
#   (none)   the working tree's changes against HEAD and HEAD's own commit against its parent
#   base     every change from that commit to the working tree (e.g. HEAD~3)
#   --recorded   every change from the commit recorded in .format-base (what the tests check)
#   --self-test  tries the check on a throw-away repository
# Write the suggested form in place: git clang-format [base]   (the same lines, no other ones)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
usage() { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --self-test) self_test=1 ;;
  --recorded)
    # Outside a git checkout there is nothing to compare: 77 is a skip for the tests.
    git rev-parse -q --verify HEAD >/dev/null 2>&1 || { echo "check-format.sh: not a git checkout; skipped"; exit 77; }
    recorded=$(grep -v '^#' "$root/.format-base" | grep -m1 -E '^[0-9a-f]{7,40}$' || true)
    git rev-parse -q --verify "${recorded:-none}^{commit}" >/dev/null 2>&1 || {
      echo "check-format.sh: the base in .format-base (${recorded:-none}) is not in this repository; fetch its history" >&2
      exit 2
    }
    set -- "$recorded" ;;
  -*) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
esac
tool=$(command -v git-clang-format || command -v git-clang-format-14 || true)
[ -n "$tool" ] || [ ! -x /usr/lib/llvm-14/bin/git-clang-format ] || tool=/usr/lib/llvm-14/bin/git-clang-format
if [ -z "$tool" ]; then
  echo "check-format.sh: git-clang-format is missing (package clang-format)" >&2
  exit 2
fi

# The check in a throw-away repository: untouched badly formatted lines pass, changed ones fail.
if [ "${self_test:-0}" = 1 ]; then
  repo=$(mktemp -d)
  trap 'rm -rf "$repo"' EXIT
  mkdir -p "$repo/scripts"
  cp "$0" "$repo/scripts/check-format.sh"
  cp "$root/.clang-format" "$repo/"
  cd "$repo"
  git init -q . && git config user.email check@localhost && git config user.name check
  commit() { git add -A && git commit -qm "$1"; }
  expect() {
    local want=$1 what=$2 got=0
    shift 2
    bash scripts/check-format.sh "$@" >/dev/null 2>&1 || got=$?
    if [ "$got" != "$want" ]; then
      echo "check-format.sh: self-test failed: $what: exit $got, expected $want" >&2
      exit 1
    fi
  }
  printf 'int  old( int a ){return a;}\n' > a.cpp
  commit "old code"
  printf 'int  old( int a ){return a;}\nint Added(int a) { return a + 1; }\n' > a.cpp
  commit "formatted addition"
  expect 0 "a formatted commit beside old unformatted code"
  printf 'class  B{public:int x;};\n' > b.h
  git add b.h
  expect 1 "an unformatted file added, not committed"
  git rm -qf b.h
  printf 'int  old( int a ){return a;}\nint Added(int a) { return a + 1; }\nint  more(){return 2;}\n' > a.cpp
  expect 1 "an unformatted line in the working tree"
  commit "unformatted addition"
  expect 1 "an unformatted line in the last commit"
  printf 'x\n' > notes.txt
  commit "other files only"
  expect 0 "a commit without C++ files after an unformatted one"
  expect 1 "the changes since the first commit" "$(git rev-list --max-parents=0 HEAD)"
  printf '%s\n' "$(git rev-parse HEAD)" > .format-base
  commit "base recorded"
  expect 0 "the changes since a recorded base" --recorded
  printf 'int  unformatted( ){return 3;}\n' >> a.cpp
  expect 1 "an unformatted change since the recorded base" --recorded
  printf '%s\n' 0123456789abcdef0123456789abcdef01234567 > .format-base
  expect 2 "a recorded base the repository lacks" --recorded
  echo "check-format.sh: self-test passed"
  exit 0
fi

if [ $# -ge 1 ]; then
  base=$1
elif git rev-parse -q --verify HEAD~1 >/dev/null; then
  base=HEAD~1
else
  base=$(git hash-object -t tree /dev/null)
fi
out=$("$tool" --diff --extensions c,cc,cpp,h,hpp "$base" -- 2>&1) || { echo "$out" >&2; exit 2; }
if grep -q '^@@' <<<"$out"; then
  echo "$out"
  echo "check-format.sh: changed lines differ from .clang-format (above)" >&2
  exit 1
fi
echo "check-format.sh: changed lines are formatted"
