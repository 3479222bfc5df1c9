#!/bin/sh
# The soak from a build inside a folder only its owner may enter, as mktemp -d makes it: the cases
# it runs as nobody must still reach the program. Only that is judged here; what the cases find
# in the program is soak_short's to report. Usage: closed_folder_test.sh SOAK BINARY IMAGE
set -eu
soak=$1 binary=$2 image=$3
# Only root hands cases to nobody; for anyone else the folder is open to the one user there is.
[ "$(id -u)" = 0 ] || exit 77
closed=$(mktemp -d)
trap 'rm -rf "$closed"' EXIT
cp "$binary" "$closed/keyquill"
# A quarter of the cases go to nobody: 40 cases give about ten.
"$soak" --binary "$closed/keyquill" --image "$image" --cases 40 --seed 5 --jobs 4 > "$closed/report" || true
cat "$closed/report"
if grep -E "could not be (run|started)|could not be judged" "$closed/report" > /dev/null; then exit 1; fi
grep -E "^soak: 40 cases" "$closed/report" > /dev/null
