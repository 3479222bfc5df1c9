#!/usr/bin/env bash
# Completes command lines with every shell's completion and checks the candidates: the bash
# functions driven as bash does on Tab, once with bash-completion loaded (as an installed system
# has it) and once without; zsh's in a real interactive zsh; fish's through fish itself.
# Usage: completion_test.sh SOURCE_DIR [COACH_BINARY]
set -uo pipefail
source_dir=$(cd "$1" && pwd)
coach=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/texts" "$scratch/two words"
: >"$scratch/article.txt"

# The candidates bash offers for a line whose last word is being completed ("" for a new word),
# in the order the completion gives them.
candidates() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    unsorted=0
    case $1 in
        keyquill) _keyquill "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
        keyquill-coach) _keyquill_coach "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
    esac
    printf '%s\n' "${COMPREPLY[@]}" | tr '\n' ' ' | sed 's/ $//'
    [ "$unsorted" -eq 0 ] || printf ' |unsorted'
}
# Outside a Tab bash has no compopt; this one notes what the completion asks of readline.
compopt() {
    [[ " $* " == *" -o nosort "* ]] && unsorted=1
    return 0
}

# Each line read (the text before the cursor) completed by the given shell: one line of
# candidates each. bash's come in the completion's order, with " |unsorted" when readline is told
# to keep it; fish's in the order fish shows them; zsh's as the completion added them, or with
# "shown" as a second word, in the order of the list zsh shows.
complete_lines() {
    local shell=$1 how=${2:-} line
    case $shell in
        bash | bash-completion)
            (
                cd "$scratch" || exit 1
                [ "$shell" = bash-completion ] && source "$bash_completion"
                source "$source_dir/completion/keyquill"
                source "$source_dir/completion/keyquill-coach"
                while IFS= read -r line; do
                    read -ra words <<<"$line"
                    [[ $line == *' ' ]] && words+=("")
                    candidates "${words[@]}"
                    echo
                done
            )
            ;;
        zsh)
            COMPLETION_CWD=$scratch python3 "$here/zsh_completion.py" ${how:+--$how} "$source_dir/completion" |
                sed 's/\\ / /g'
            ;;
        fish)
            local lines=()
            while IFS= read -r line; do lines+=("$line"); done
            (cd "$scratch" && HOME=$scratch fish --no-config -c '
                source $argv[1]/completion/keyquill.fish
                source $argv[1]/completion/keyquill-coach.fish
                for line in $argv[2..-1]
                    echo (complete -C "$line" | cut -f1 | string replace -r "/\$" "")
                end' "$source_dir" "${lines[@]}")
            ;;
    esac
}

# The words of a candidate line once, sorted, without the order mark.
as_set() { sed 's/ |unsorted$//' <<<"$1" | tr ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' ' | sed 's/ $//'; }

# line (the words, | ending the last one) and the candidates expected, in any order.
keyquill_words='--help atv cch chblk continue ls man mkrand mkstd mkuser myown practice reset select sound start'
cases=(
    'keyquill |' "$keyquill_words"
    'keyquill c|' 'cch chblk continue'
    'keyquill co|' 'continue'
    'keyquill m|' 'man mkrand mkstd mkuser myown'
    'keyquill p|' 'practice'
    'keyquill practice |' ''
    'keyquill sound |' '--off --on'
    'keyquill sound --o|' '--off --on'
    'keyquill reset |' 'raw'
    'keyquill select |' "$(echo {1..15} | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
    'keyquill select 1|' '1 10 11 12 13 14 15'
    'keyquill continue |' "$(echo {1..15} own | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
    'keyquill continue 1|' '1 10 11 12 13 14 15'
    'keyquill continue o|' 'own'
    'keyquill continue 3 |' ''
    'keyquill chblk 5|' '5 50'
    'keyquill chblk 4|' '4 40 41 42 43 44 45 46 47 48 49'
    'keyquill mkuser |' ''
    'keyquill select 3 |' ''
    'keyquill atv |' ''
    'keyquill-coach |' 'course drill export import keys layout merge progress setup'
    'keyquill-coach layout |' 'azerty colemak colemak-dh dvorak qwerty qwertz workman'
    'keyquill-coach course --layout d|' 'dvorak'
    'keyquill-coach -|' '--dir --help --version'
    'keyquill-coach setup --|' '--dir --from --help'
    'keyquill-coach setup --from |' 'texts two words'
    'keyquill-coach export --format |' 'csv json tsv'
    'keyquill-coach export --format csv --|' '--dir --format --help --last --lesson --since'
    'keyquill-coach progress --lesson o|' 'own'
    'keyquill-coach progress --lesson 1|' '1 10 11 12 13 14 15'
    'keyquill-coach drill --keys |' ''
    'keyquill-coach drill --keys 5 --w|' '--write'
    'keyquill-coach import a|' 'article.txt'
    'keyquill-coach import --dry-run a|' 'article.txt'
    'keyquill-coach merge a|' 'article.txt'
    'keyquill-coach merge --|' '--dir --dry-run --help'
    'keyquill-coach keys |' ''
)
# Lines whose numbers must come in their own order (1 2 ... 10), not sorted as text.
ordered_cases=(
    'keyquill select |' "$(echo {1..15})"
    'keyquill continue |' "$(echo {1..15}) own"
    'keyquill chblk 1|' "$(echo 1 {10..19})"
    'keyquill-coach progress --lesson |' "$(echo {1..15}) own"
)

check_shell() {
    local shell=$1 table=("${@:2}") i got expected
    local -a results
    mapfile -t results < <(for ((i = 0; i < ${#table[@]}; i += 2)); do echo "${table[i]%|}"; done |
        complete_lines "$shell")
    for ((i = 0; i < ${#table[@]}; i += 2)); do
        got=$(as_set "${results[i / 2]:-}")
        expected=$(as_set "${table[i + 1]}")
        [ "$got" = "$expected" ] || fail "$shell: '${table[i]}' gave '$got', not '$expected'"
    done
}

check_order() {
    local shell=$1 i got expected
    local -a results
    mapfile -t results < <(for ((i = 0; i < ${#ordered_cases[@]}; i += 2)); do echo "${ordered_cases[i]%|}"; done |
        complete_lines "$shell" shown)
    for ((i = 0; i < ${#ordered_cases[@]}; i += 2)); do
        got=${results[i / 2]:-}
        expected=${ordered_cases[i + 1]}
        [[ $shell == bash* ]] && expected="$expected |unsorted"
        [ "$got" = "$expected" ] ||
            fail "$shell: '${ordered_cases[i]}' gave '$got', not '${ordered_cases[i + 1]}' in that order"
    done
}

shells=(bash)
bash_completion=/usr/share/bash-completion/bash_completion
if [ -r "$bash_completion" ]; then
    shells+=(bash-completion)
else
    echo "bash-completion is not installed: checked without it only"
fi
for shell in zsh fish; do
    if command -v "$shell" >/dev/null; then
        shells+=("$shell")
    else
        echo "$shell is not installed: its completions were not checked"
    fi
done
for shell in "${shells[@]}"; do
    check_shell "$shell" "${cases[@]}"
    check_order "$shell"
done

# Every subcommand and option the coach accepts is offered where it is accepted, by every shell.
if [ -n "$coach" ]; then
    options_of() { "$coach" "$@" --help | sed '/^Subcommands:/,$d' | grep -o -- '--[a-z][-a-z]*' | sort -u; }
    subcommands=$("$coach" --help | sed -n '/^Subcommands:/,$s/^  \([a-z][-a-z]*\) .*/\1/p')
    for shell in "${shells[@]}"; do
        mapfile -t offered < <({
            echo 'keyquill-coach '
            echo 'keyquill-coach -'
            for sub in $subcommands; do echo "keyquill-coach $sub --"; done
        } | complete_lines "$shell")
        for sub in $subcommands; do
            [[ " ${offered[0]} " == *" $sub "* ]] || fail "$shell: the subcommand $sub is not completed"
        done
        for option in $(options_of); do
            [[ " ${offered[1]} " == *" $option "* ]] || fail "$shell: the option $option is not completed"
        done
        i=2
        for sub in $subcommands; do
            for option in $(options_of "$sub"); do
                [[ " ${offered[i]} " == *" $option "* ]] || fail "$shell: $sub's option $option is not completed"
            done
            i=$((i + 1))
        done
    done
fi
exit $status
