#!/usr/bin/env bash
# Drives the bash completion functions as bash does on Tab, once with bash-completion loaded (as
# an installed system has it) and once without, and checks the candidates of each command line.
# Usage: completion_test.sh SOURCE_DIR [COACH_BINARY]
set -uo pipefail
source_dir=$1
coach=${2:-}
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/texts" "$scratch/two words"
: >"$scratch/article.txt"

# The candidates for a line whose last word is being completed ("" for a new word), sorted.
candidates() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    case $1 in
        keyquill) _keyquill "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
        keyquill-coach) _keyquill_coach "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ;;
    esac
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# line (the words, | ending the last one) and the candidates expected.
cases=(
    'keyquill |' '--help atv cch chblk continue ls man mkrand mkstd mkuser myown reset select sound'
    'keyquill c|' 'cch chblk continue'
    'keyquill m|' 'man mkrand mkstd mkuser myown'
    'keyquill sound |' '--off --on'
    'keyquill sound --o|' '--off --on'
    'keyquill reset |' 'raw'
    'keyquill select |' "$(echo {1..15} | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
    'keyquill select 1|' '1 10 11 12 13 14 15'
    'keyquill continue |' "$(echo {1..15} | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
    'keyquill continue 1|' '1 10 11 12 13 14 15'
    'keyquill continue 3 |' ''
    'keyquill chblk 5|' '5 50'
    'keyquill chblk 4|' '4 40 41 42 43 44 45 46 47 48 49'
    'keyquill mkuser |' ''
    'keyquill select 3 |' ''
    'keyquill atv |' ''
    'keyquill-coach |' 'drill export import keys progress setup'
    'keyquill-coach -|' '--dir --help --version'
    'keyquill-coach setup --|' '--dir --from --help'
    'keyquill-coach setup --from |' 'texts two words'
    'keyquill-coach export --format |' 'csv json'
    'keyquill-coach export --format csv --|' '--dir --format --help --last --lesson --since'
    'keyquill-coach progress --lesson o|' 'own'
    'keyquill-coach progress --lesson 1|' '1 10 11 12 13 14 15'
    'keyquill-coach drill --keys |' ''
    'keyquill-coach drill --keys 5 --w|' '--write'
    'keyquill-coach import a|' 'article.txt'
    'keyquill-coach import --dry-run a|' 'article.txt'
    'keyquill-coach keys |' ''
)

check_all() {
    local with=$1 i line expected got
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        line=${cases[i]%|}
        expected=${cases[i + 1]}
        read -ra words <<<"$line"
        [[ $line == *' ' ]] && words+=("")
        got=$(cd "$scratch" && candidates "${words[@]}")
        [ "$got" = "$expected" ] || fail "$with: '${cases[i]}' gave '$got', not '$expected'"
    done
}

(
    source "$source_dir/completion/keyquill"
    source "$source_dir/completion/keyquill-coach"
    check_all "plain bash"
    exit $status
) || status=1

bash_completion=/usr/share/bash-completion/bash_completion
if [ -r "$bash_completion" ]; then
    (
        source "$bash_completion"
        source "$source_dir/completion/keyquill"
        source "$source_dir/completion/keyquill-coach"
        check_all "with bash-completion"
        exit $status
    ) || status=1
else
    echo "bash-completion is not installed: checked without it only"
fi

# Every subcommand and option the coach accepts is offered where it is accepted.
if [ -n "$coach" ]; then
    (
        source "$source_dir/completion/keyquill-coach"
        options_of() { "$coach" "$@" --help | sed '/^Subcommands:/,$d' | grep -o -- '--[a-z][-a-z]*' | sort -u; }
        offered=" $(candidates keyquill-coach '') "
        for sub in $("$coach" --help | sed -n '/^Subcommands:/,$s/^  \([a-z][-a-z]*\) .*/\1/p'); do
            [[ $offered == *" $sub "* ]] || fail "the subcommand $sub is not completed"
            sub_offered=" $(candidates keyquill-coach "$sub" --) "
            for option in $(options_of "$sub"); do
                [[ $sub_offered == *" $option "* ]] || fail "$sub's option $option is not completed"
            done
        done
        top_offered=" $(candidates keyquill-coach -) "
        for option in $(options_of); do
            [[ $top_offered == *" $option "* ]] || fail "the option $option is not completed"
        done
        exit $status
    ) || status=1
fi
exit $status
