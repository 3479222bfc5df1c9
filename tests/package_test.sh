#!/usr/bin/env bash
# The Debian package from end to end, as root: builds it, checks its files and its metadata,
# installs it, lets an ordinary user with a fresh home start keyquill without any setup, sets up
# another fresh home with keyquill-coach setup, types a whole block with the installed binaries,
# upgrades over that home after the user changed their files, and removes it. Nothing of the
# user's may change at any step.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: installing a package needs root"
  exit 77
fi
if dpkg -s keyquill >/dev/null 2>&1 && [ "$(dpkg-query -W -f '${Maintainer}' keyquill)" != "The keyquill developers <keyquill@localhost>" ]; then
  fail "a keyquill package of someone else's is installed here; not replacing it"
fi

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" -eq 0 ] || dpkg -r keyquill >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- the package as built ------------------------------------------------------------------------
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/out/keyquill_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") in $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = keyquill ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture)"
[[ "$(field Section)" =~ ^(education|games)$ ]] || fail "section $(field Section)"
maintainer=$(sed -n 's/^KEYQUILL_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[ -n "$maintainer" ] || fail "the build names no maintainer"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer $(field Maintainer), not the build's $maintainer"
depends=$(field Depends)
for needed in ncurses-bin libc6 libstdc++6; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#; s#/$##' | sort >"$work/contents"
expected=(/usr/bin/keyquill /usr/bin/keyquill-coach
  /usr/share/man/man1/keyquill.1.gz /usr/share/man/man1/keyquill-coach.1.gz
  /usr/share/bash-completion/completions/keyquill /usr/share/bash-completion/completions/keyquill-coach
  /usr/share/zsh/vendor-completions/_keyquill /usr/share/zsh/vendor-completions/_keyquill-coach
  /usr/share/fish/vendor_completions.d/keyquill.fish /usr/share/fish/vendor_completions.d/keyquill-coach.fish
  /usr/share/doc/keyquill/copyright)
home_files=$(cd "$build/image" && find . -type f | sed 's#^\./##' | sort)
for name in $home_files; do expected+=("/usr/share/keyquill/$name"); done
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
outside=$(grep -v '^/usr\(/\|$\)' "$work/contents" | grep -vx '' || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

# --- install, and a fresh home ------------------------------------------------------------------
# Every entry of a tree with its mode, and every file's bytes.
snapshot() { (cd "$1" && find . -printf '%p %M\n' | sort && find . -type f -exec sha256sum {} + | sort); }
export HOME=$work/ada
mkdir -p "$HOME"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
installed=1
[ -z "$(ls -A "$HOME")" ] || fail "installing wrote into a home: $(ls -A "$HOME")"
for page in keyquill keyquill-coach; do
  if command -v man >/dev/null; then
    [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man finds no page $page"
  fi
done

# bash-completion finds each command's file by its name on the first Tab.
if [ -r /usr/share/bash-completion/bash_completion ]; then
  loaded=$(bash -c 'source /usr/share/bash-completion/bash_completion
    load=__load_completion; declare -F _comp_load >/dev/null && load=_comp_load
    $load keyquill && $load keyquill-coach && complete -p keyquill keyquill-coach')
  [ "$loaded" = "$(printf 'complete -F _keyquill keyquill\ncomplete -F _keyquill_coach keyquill-coach')" ] \
    || fail "bash-completion does not load the installed completions: $loaded"
fi

# zsh's completion system and fish take them from where they were installed, with no set-up.
if command -v zsh >/dev/null; then
  found=$(zsh -fc 'autoload -Uz compinit && compinit -u -D && print -r -- $_comps[keyquill] $_comps[keyquill-coach]')
  [ "$found" = "_keyquill _keyquill-coach" ] || fail "zsh does not load the installed completions: $found"
fi
if command -v fish >/dev/null; then
  found=$(fish -c 'complete -C "keyquill sel"; complete -C "keyquill-coach dr"' | cut -f1 | tr '\n' ' ')
  [ "$found" = "select drill " ] || fail "fish does not load the installed completions: $found"
fi

# --- a user's first start, with no setup ---------------------------------------------------------
# A user who just runs keyquill gets a home laid out from the packaged image and goes on to type;
# an ordinary user, so that nothing in it needs root.
first_user=nobody
chmod 0711 "$work"
first=$work/bea
mkdir "$first"
chown "$first_user:" "$first"
python3 "$here/installed_run.py" /usr/bin/keyquill "$first" --user "$first_user" --log "$work/first.log"
grep -qaF "keyquill: set up $first/keyQuill from /usr/share/keyquill" "$work/first.log" \
  || fail "the first start did not say it laid out the home"
for name in $home_files; do
  [ -f "$first/keyQuill/$name" ] || fail "the first start did not lay out $name"
  [ "$(stat -c %U "$first/keyQuill/$name")" = "$first_user" ] || fail "$name is not the user's"
done
for name in files help.md Readme.txt LICENSE.md vemlorlessons.txt my_own.txt; do
  cmp -s "$first/keyQuill/$name" "/usr/share/keyquill/$name" || fail "the first start laid out $name wrong"
done
[ "$(head -1 "$first/keyQuill/speed/user_speed.info")" = ADA ] || fail "the first start registered no user"

/usr/bin/keyquill-coach setup >"$work/setup.log" || { cat "$work/setup.log"; fail "setup failed"; }
head -1 "$work/setup.log" | grep -qxF "Setting up $HOME/keyQuill from /usr/share/keyquill" \
  || fail "setup did not use the packaged image: $(head -1 "$work/setup.log")"
for name in $home_files; do
  cmp -s "$HOME/keyQuill/$name" "/usr/share/keyquill/$name" || fail "setup did not lay out $name"
done

python3 "$here/installed_run.py" /usr/bin/keyquill "$HOME"
history=$HOME/keyQuill/speed/user_speed.info
[ "$(head -1 "$history")" = ADA ] || fail "no registered user in the history"
grep -q '|ERROR(s):0 TIME: ' "$history" || fail "no record of the block in the history"

# --- the user's own changes, then an upgrade ----------------------------------------------------
dir=$HOME/keyQuill
/usr/bin/keyquill chblk 7 >/dev/null
printf 'MY OWN TEXT, MY OWN WAY\n' >"$dir/my_own.txt"
printf 'a row the user keeps\n' >>"$dir/speed/blocks.tsv"
printf 'a notes file of the user\n' >"$dir/notes.txt"
user_files=(keyquill.conf my_own.txt speed/user_speed.info speed/blocks.tsv notes.txt)
users_before=$(cd "$dir" && sha256sum "${user_files[@]}")
printf 'stale\n' >"$dir/help.md"

# The same package as a newer version whose quick reference differs, so the refresh shows.
mkdir "$work/next"
dpkg-deb -R "$deb" "$work/next/tree"
sed -i "s/^Version: .*/Version: ${version}+next1/" "$work/next/tree/DEBIAN/control"
printf 'the quick reference of the next version\n' >"$work/next/tree/usr/share/keyquill/help.md"
dpkg-deb -b --root-owner-group "$work/next/tree" "$work/next/next.deb" >/dev/null

home_before=$(snapshot "$HOME")
dpkg -i "$work/next/next.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "the upgrade failed"; }
[ "$(dpkg-query -W -f '${Version}' keyquill)" = "${version}+next1" ] || fail "the upgrade did not take"
[ "$(snapshot "$HOME")" = "$home_before" ] || fail "the upgrade itself touched the home"

/usr/bin/keyquill-coach setup >"$work/setup.log" || { cat "$work/setup.log"; fail "setup after the upgrade failed"; }
[ "$(cd "$dir" && sha256sum "${user_files[@]}")" = "$users_before" ] || fail "setup after the upgrade changed the user's files"
[ "$(cat "$dir/help.md")" = "the quick reference of the next version" ] || fail "setup did not refresh help.md"
[ "$(od -An -tu1 -j2 -N1 "$dir/keyquill.conf" | tr -d ' ')" = 7 ] || fail "the user's block length was lost"

# --- removal --------------------------------------------------------------------------------------
home_before=$(snapshot "$HOME")
dpkg -r keyquill >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
installed=0
for path in /usr/bin/keyquill /usr/bin/keyquill-coach /usr/share/keyquill /usr/share/man/man1/keyquill.1.gz; do
  [ ! -e "$path" ] || fail "$path is still there after removal"
done
[ "$(snapshot "$HOME")" = "$home_before" ] || fail "removing the package touched the home"
echo "debian package: built, checked, installed, started fresh, set up, typed in, upgraded and removed"
