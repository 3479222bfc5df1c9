#!/bin/bash
# The layers of src/coach hold: every include of a coach header points down the layers (base,
# then model, then texts and views side by side, then commands, then app.cpp and main.cpp), texts
# and views never include each other, no two files include each other in a circle, and only the
# commands and the app touch CLI11 or print. Usage: coach_layers_test.sh SOURCE_DIR
set -u
coach="$1/src/coach"
[ -d "$coach" ] || { echo "no $coach" >&2; exit 2; }
cd "$coach" || exit 2
failed=0
complain() { echo "$*"; failed=1; }

# The layer of a file or of an included path below src/coach: its folder, or the top for app.cpp.
layer() {
  case "$1" in
    base/*) echo 1 ;;
    model/*) echo 2 ;;
    texts/* | views/*) echo 3 ;;
    commands/*) echo 4 ;;
    *) echo 5 ;;
  esac
}

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
files=$(find . -name '*.cpp' -o -name '*.hpp' | sed 's#^\./##' | sort)
[ -n "$files" ] || { echo "no sources in $coach" >&2; exit 2; }
for file in $files; do
  room=${file%.*}
  from=$(layer "$file")
  while IFS= read -r included; do
    [ -n "$included" ] || continue
    to=$(layer "$included")
    if [ "$to" -gt "$from" ]; then complain "$file includes $included, a layer above it"; fi
    case "$file:$included" in
      texts/*:views/* | views/*:texts/*) complain "$file includes $included: texts and views are apart" ;;
    esac
    if [ "${included%.*}" != "$room" ]; then echo "$room ${included%.*}" >> "$edges"; fi
  done < <(sed -n 's/^#include "src\/coach\/\([^"]*\)".*/\1/p' "$file")
  # What each layer may include and do besides the coach's own layers.
  forbid() {  # pattern, what it is
    local found
    found=$(grep -nE "$1" "$file") && complain "$file: $2: ${found//$'\n'/; }"
  }
  case "$file" in
    base/*) forbid '^#include "(src/[^c]|src/c[^o]|src/coach/[^b]|[^s])' "keyquill in base" ;;
  esac
  case "$file" in
    base/* | model/* | texts/* | views/*)
      forbid '^#include <CLI/' "CLI11 below the commands"
      # The code, its comments left out, names no stream a line is printed to.
      found=$(sed 's#//.*##' "$file" |
        grep -nE '\b(printf|puts|fputs|fputc|fwrite)\(|\bstd::cout|\bstdout\b|\bstderr\b|\b(say_error|warn|fail)\(') &&
        complain "$file: prints below the commands: ${found//$'\n'/; }" ;;
  esac
  case "$file" in
    base/* | model/*) forbid '^#include <unicode/' "ICU in the model" ;;
  esac
  case "$file" in
    base/* | model/* | texts/*) forbid '^#include <nlohmann/' "JSON outside the views" ;;
  esac
done

# A circle of includes between rooms (a .cpp with its .hpp) leaves tsort no order.
if ! circle=$(tsort "$edges" 2>&1 > /dev/null); then complain "includes in a circle: ${circle//$'\n'/ }"; fi

[ "$failed" = 0 ] && echo "the layers of src/coach hold"
exit "$failed"
