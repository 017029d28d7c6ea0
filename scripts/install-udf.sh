#!/usr/bin/env bash
# Installs the database server's function library into the Firebird server's UDF folder, where the
# mediator procedures find it (MODULE_NAME 'mavArcUDF'). The file is replaced by a rename, so a
# server that has the old one loaded keeps using it safely until it loads the new one.
# Usage: install-udf.sh [library]   (default: build/udf/mavArcUDF.so, or $BUILD_DIR/udf/mavArcUDF.so)
set -euo pipefail
usage() { sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
library=${1:-${BUILD_DIR:-$root/build}/udf/mavArcUDF.so}
udf_dir=/usr/lib/x86_64-linux-gnu/firebird/3.0/UDF
[ -f "$library" ] || { echo "install-udf: $library missing (build first)" >&2; exit 1; }
[ -d "$udf_dir" ] || { echo "install-udf: $udf_dir missing (run scripts/install-packages.sh)" >&2; exit 1; }
if cmp -s "$library" "$udf_dir/mavArcUDF.so"; then exit 0; fi
temp=$(mktemp "$udf_dir/.mavArcUDF.XXXXXX")
trap 'rm -f "$temp"' EXIT
install -m 0755 "$library" "$temp"
mv -f "$temp" "$udf_dir/mavArcUDF.so"
trap - EXIT
echo "install-udf: $udf_dir/mavArcUDF.so"
