#!/usr/bin/env bash
# The Debian package's Maintainer is a cache variable: a fresh configure without it names the
# project's own address, and one given -DKEYQUILL_MAINTAINER hands that value to CPack whole.
# Usage: maintainer_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

contact_of() { sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' "$1/CPackConfig.cmake"; }
configure() {
  local dir=$1
  shift
  HOME=$scratch cmake -S "$source_dir" -B "$dir" -DKEYQUILL_TESTS=OFF -DKEYQUILL_COACH=OFF "$@" \
    >"$dir.log" 2>&1 || { cat "$dir.log"; fail "configuring failed"; }
}

configure "$scratch/plain"
[ "$(contact_of "$scratch/plain")" = "The keyquill developers <keyquill@localhost>" ] \
  || fail "the default maintainer is '$(contact_of "$scratch/plain")'"

maintainer='Ada Lovelace <ada@example.org>'
configure "$scratch/given" "-DKEYQUILL_MAINTAINER=$maintainer"
[ "$(contact_of "$scratch/given")" = "$maintainer" ] \
  || fail "the given maintainer became '$(contact_of "$scratch/given")'"
echo "maintainer: the default and a given value reach CPack"
