# fish completion for keyquill-coach: the subcommands, each with its own options, and the values
# of the options that have a fixed set.

set -l __keyquill_coach_subcommands progress keys export import drill setup course layout merge

complete -c keyquill-coach -f
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a progress -d 'the summary and a chart of net WPM and accuracy'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a keys -d 'the keyboard by miss rate, and the weakest keys'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a export -d 'every block, as CSV, JSON or the log\'s TSV on standard output'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a import -d 'make any text the own text my_own.txt'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a drill -d 'a practice text aimed at the weakest keys'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a setup -d 'lay out $HOME/keyQuill from the installed image'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a course -d 'an adaptive course: one letter more once all in play are fast'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a layout -d 'remember the keyboard layout the views draw and the texts prefer'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -a merge -d 'take another machine\'s blocks into this block log, each block once'
complete -c keyquill-coach -n "not __fish_seen_subcommand_from $__keyquill_coach_subcommands" -l version -d 'the version'

# Options every subcommand takes, and those of the filters.
complete -c keyquill-coach -l help -d 'this subcommand\'s options'
complete -c keyquill-coach -l dir -x -a '(__fish_complete_directories)' -d 'the keyQuill folder'
complete -c keyquill-coach -n '__fish_seen_subcommand_from progress keys export' -l lesson -x -k -a '(seq 1 15) own' -d 'only this lesson'
complete -c keyquill-coach -n '__fish_seen_subcommand_from progress keys export' -l since -x -d 'only blocks since this date'
complete -c keyquill-coach -n '__fish_seen_subcommand_from progress keys export' -l last -x -d 'only the last N blocks'

complete -c keyquill-coach -n '__fish_seen_subcommand_from keys' -l min-tries -x -d 'fewest tries for a key to count'
complete -c keyquill-coach -n '__fish_seen_subcommand_from export' -l format -x -a 'csv json tsv' -d 'output format'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -l wrap -x -d 'line width'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -l keep-lines -d 'keep the text\'s own line ends'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -l dry-run -d 'show what would change'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -l code -d 'practice made of your own code'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -l comments -d 'keep comment lines of the code'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -l seed -x -d 'the random seed'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -l size -x -d 'how long a practice text'
complete -c keyquill-coach -n '__fish_seen_subcommand_from import' -F
complete -c keyquill-coach -n '__fish_seen_subcommand_from drill' -l keys -x -d 'how many weak keys'
complete -c keyquill-coach -n '__fish_seen_subcommand_from drill' -l size -x -d 'how long a drill'
complete -c keyquill-coach -n '__fish_seen_subcommand_from drill' -l seed -x -d 'the random seed'
complete -c keyquill-coach -n '__fish_seen_subcommand_from drill' -l keys-list -x -d 'these keys'
complete -c keyquill-coach -n '__fish_seen_subcommand_from drill' -l layout -x -a 'qwerty dvorak colemak colemak-dh workman azerty qwertz' -d 'the keyboard layout'
complete -c keyquill-coach -n '__fish_seen_subcommand_from drill' -l write -d 'write the drill as the own text'
complete -c keyquill-coach -n '__fish_seen_subcommand_from setup' -l from -x -a '(__fish_complete_directories)' -d 'the image to lay out from'
complete -c keyquill-coach -n '__fish_seen_subcommand_from course' -l status -d 'show the letters in play only'
complete -c keyquill-coach -n '__fish_seen_subcommand_from course' -l target -x -d 'the target speed in WPM'
complete -c keyquill-coach -n '__fish_seen_subcommand_from keys' -l layout -x -a 'qwerty dvorak colemak colemak-dh workman azerty qwertz' -d 'the keyboard layout'
complete -c keyquill-coach -n '__fish_seen_subcommand_from course' -l layout -x -a 'qwerty dvorak colemak colemak-dh workman azerty qwertz' -d 'the keyboard layout'
complete -c keyquill-coach -n '__fish_seen_subcommand_from course' -l size -x -d 'how long a course text'
complete -c keyquill-coach -n '__fish_seen_subcommand_from course' -l seed -x -d 'the random seed'
complete -c keyquill-coach -n '__fish_seen_subcommand_from layout' -x -a 'qwerty dvorak colemak colemak-dh workman azerty qwertz' -d 'keyboard layout'
complete -c keyquill-coach -n '__fish_seen_subcommand_from merge' -l dry-run -d 'say what would change'
complete -c keyquill-coach -n '__fish_seen_subcommand_from merge' -F
