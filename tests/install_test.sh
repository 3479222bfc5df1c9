#!/usr/bin/env bash
# Installing over an existing installation keeps the user's settings, own text and history, and
# refreshes the program's own files.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME=$root/home
mkdir -p "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/prefix" >/dev/null
dir=$HOME/keyQuill
[ -x "$root/prefix/bin/keyquill" ] || fail "binary not installed"
for f in files keyquill.conf my_own.txt help.md Readme.txt LICENSE.md vemlorlessons.txt speed/user_speed.info speed/blocks.tsv; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
[ "$(od -An -tu1 "$dir/keyquill.conf" | tr -s ' ')" = " 0 1 4 0 1 1" ] || fail "shipped settings differ"
cmp -s "$dir/speed/blocks.tsv" <(printf 'time\tlesson\tmode\tlines\tkeystrokes\terrors\ttypos\tseconds\tgross_wpm\tnet_cpm\tnet_wpm\taccuracy\tkeys\tkey_ms\n') \
  || fail "the shipped block log is not just its header row"

# The user changes everything that is theirs, and damages a shipped file.
printf '\001\000\021\001\000\002' > "$dir/keyquill.conf"
printf 'MY OWN PRACTICE TEXT\n' > "$dir/my_own.txt"
printf 'ANNE-MARIE\n\n\t+--- a record ---+\n' > "$dir/speed/user_speed.info"
printf 'a row of the user\n' >> "$dir/speed/blocks.tsv"
printf 'stale\n' > "$dir/help.md"
before=$(cd "$dir" && cat keyquill.conf my_own.txt speed/user_speed.info speed/blocks.tsv | sha256sum)

cmake --install "$build" --prefix "$root/prefix" >/dev/null
after=$(cd "$dir" && cat keyquill.conf my_own.txt speed/user_speed.info speed/blocks.tsv | sha256sum)
[ "$before" = "$after" ] || fail "an install changed the user's files"
cmp -s "$dir/help.md" "$build/image/help.md" || fail "help.md was not refreshed"

# A user file the user removed comes back fresh; the others stay.
rm "$dir/my_own.txt"
cmake --install "$build" --prefix "$root/prefix" >/dev/null
cmp -s "$dir/my_own.txt" "$build/image/my_own.txt" || fail "a missing own text was not restored"
[ "$(od -An -tu1 "$dir/keyquill.conf" | tr -s ' ')" = " 1 0 17 1 0 2" ] || fail "settings lost"

# The prefix holds the image, the pages and the completions too, and the installed coach lays out
# another user's home from that image, found beside its binary.
for f in $(cd "$build/image" && find . -type f | sed 's#^\./##'); do
  cmp -s "$root/prefix/share/keyquill/$f" "$build/image/$f" || fail "share/keyquill/$f not installed"
done
for f in share/man/man1/keyquill.1.gz share/bash-completion/completions/keyquill \
  share/zsh/site-functions/_keyquill share/fish/vendor_completions.d/keyquill.fish; do
  [ -f "$root/prefix/$f" ] || fail "$f not installed"
done
if [ -x "$build/keyquill-coach" ]; then
  [ -f "$root/prefix/share/man/man1/keyquill-coach.1.gz" ] || fail "the coach's page not installed"
  mkdir "$root/other"
  HOME=$root/other "$root/prefix/bin/keyquill-coach" setup >/dev/null || fail "the installed setup failed"
  for f in $(cd "$build/image" && find . -type f | sed 's#^\./##'); do
    cmp -s "$root/other/keyQuill/$f" "$build/image/$f" || fail "the installed setup did not lay out $f"
  done
fi
# An install into a folder that is not on PATH says how to put it there; one on PATH says nothing.
said=$(PATH=/usr/bin:/bin cmake --install "$build" --prefix "$root/prefix")
grep -qF "export PATH=\"$root/prefix/bin:\$PATH\"" <<<"$said" || fail "no PATH advice for a folder off PATH"
said=$(PATH="$root/prefix/bin/:/usr/bin:/bin" cmake --install "$build" --prefix "$root/prefix")
! grep -q 'not on your PATH' <<<"$said" || fail "PATH advice for a folder already on PATH"

# A fresh home whose PATH lacks the prefix: man still finds both pages after the install, through
# the user's own ~/.manpath, to which the install adds one line and keeps what was there.
fresh=$root/fresh
mkdir -p "$fresh"
printf 'MANDATORY_MANPATH /a/folder/of/the/user' >"$fresh/.manpath"
HOME=$fresh PATH=/usr/bin:/bin cmake --install "$build" --prefix "$root/prefix" >/dev/null
HOME=$fresh PATH=/usr/bin:/bin cmake --install "$build" --prefix "$root/prefix" >/dev/null
if command -v man >/dev/null && command -v manpath >/dev/null; then
  [ "$(cat "$fresh/.manpath")" = "$(printf 'MANDATORY_MANPATH /a/folder/of/the/user\nMANDATORY_MANPATH %s' "$root/prefix/share/man")" ] \
    || fail "~/.manpath after two installs: $(cat "$fresh/.manpath")"
  pages=(keyquill)
  [ -x "$build/keyquill-coach" ] && pages+=(keyquill-coach)
  for page in "${pages[@]}"; do
    found=$(env -u MANPATH HOME="$fresh" PATH=/usr/bin:/bin man -w "$page" 2>&1) || true
    [ "$found" = "$root/prefix/share/man/man1/$page.1.gz" ] || fail "man -w $page after the install: $found"
  done
  # Where man finds the pages anyway (the prefix's bin on PATH), ~/.manpath is not written.
  mkdir "$root/on_path"
  HOME=$root/on_path PATH="$root/prefix/bin:/usr/bin:/bin" cmake --install "$build" --prefix "$root/prefix" >/dev/null
  [ ! -e "$root/on_path/.manpath" ] || fail "~/.manpath written though man finds the pages"
fi

# The default prefix, ~/.local: fish finds the completions there by itself (for a command on
# PATH, as fish completes no other), zsh once ~/.zshrc has the line the install prints.
local_home=$root/local_home
mkdir -p "$local_home"
said=$(HOME=$local_home PATH=/usr/bin:/bin cmake --install "$build" --prefix "$local_home/.local")
programs=(keyquill)
[ -x "$build/keyquill-coach" ] && programs+=(keyquill-coach)
if command -v fish >/dev/null; then
  got=$(cd / && HOME=$local_home PATH="$local_home/.local/bin:/usr/bin:/bin" fish -c 'complete -C "keyquill select 1"' | cut -f1 | tr '\n' ' ')
  [ "$got" = "1 10 11 12 13 14 15 " ] || fail "fish does not complete from the installed file: '$got'"
fi
if command -v zsh >/dev/null; then
  zsh_line=$(grep -o 'fpath=(.*)' <<<"$said" || true)
  [ "$zsh_line" = "fpath=($local_home/.local/share/zsh/site-functions \$fpath)" ] || fail "zsh hint: '$zsh_line'"
  for program in "${programs[@]}"; do
    got=$(HOME=$local_home zsh -fc "$zsh_line; autoload -Uz compinit && compinit -u -D && print -r -- \$_comps[$program]")
    [ "$got" = "_$program" ] || fail "zsh does not take the installed completion of $program: '$got'"
  done
fi

# The README's first start, twice, in that fresh home: the login name registered and lesson 1,
# then lesson 1 again with no offer to erase the history.
python3 "$here/installed_run.py" --start "$root/prefix/bin/keyquill" "$fresh" >/dev/null \
  || fail "the first start of a fresh install"

echo "install keeps user files: ok"
