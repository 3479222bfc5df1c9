#!/usr/bin/env bash
# The manual pages render without a single warning, and name every command word of keyquill's
# quick reference and every subcommand and option keyquill-coach accepts, so a word added to
# either program without its page shows here.
# Usage: man_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

pages=("$build_dir/man/keyquill.1")
[ -x "$build_dir/keyquill-coach" ] && pages+=("$build_dir/man/keyquill-coach.1")

linters=0
if command -v mandoc >/dev/null; then
  linters=$((linters + 1))
  for page in "${pages[@]}"; do
    if ! out=$(mandoc -T lint -W all "$page" 2>&1) || [ -n "$out" ]; then fail "mandoc on $page: $out"; fi
  done
fi
if command -v groff >/dev/null; then
  linters=$((linters + 1))
  for page in "${pages[@]}"; do
    if ! out=$(groff -ww -z -man "$page" 2>&1) || [ -n "$out" ]; then fail "groff on $page: $out"; fi
  done
fi

# The page as a reader sees it, one word a line, with roff's hyphens made plain.
words() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$1" | tr -s ' \t",;|[]()' '\n'; }

keyquill_words=$(words "$build_dir/man/keyquill.1")
for word in $(sed -n 's/^    keyquill \([-a-z]*\).*/\1/p' "$source_dir/data/help.md" | sort -u) raw --on --off; do
  grep -qxF -- "$word" <<<"$keyquill_words" || fail "keyquill.1 does not name \"$word\""
done

if [ -x "$build_dir/keyquill-coach" ]; then
  coach=$build_dir/keyquill-coach
  coach_words=$(words "$build_dir/man/keyquill-coach.1")
  subcommands=$("$coach" --help | sed -n '/^Subcommands:/,$s/^  \([a-z][-a-z]*\) .*/\1/p')
  [ -n "$subcommands" ] || fail "keyquill-coach --help lists no subcommand"
  options_of() { "$coach" "$@" --help | sed '/^Subcommands:/,$d' | grep -o -- '--[a-z][-a-z]*' | sort -u; }
  for option in $(options_of); do
    grep -qxF -- "$option" <<<"$coach_words" || fail "keyquill-coach.1 does not name the option $option"
  done
  for sub in $subcommands; do
    grep -qxF -- "$sub" <<<"$coach_words" || fail "keyquill-coach.1 does not name the subcommand $sub"
    for option in $(options_of "$sub"); do
      grep -qxF -- "$option" <<<"$coach_words" || fail "keyquill-coach.1 does not name $sub's option $option"
    done
  done
fi

if [ "$linters" -eq 0 ]; then
  echo "neither mandoc nor groff is installed: the pages were not linted"
  exit 77
fi
exit $status
