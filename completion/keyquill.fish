# fish completion for keyquill. keyquill takes at most a command word and one argument; the words
# that take an argument are completed with the values the program accepts, lesson numbers in
# their own order.

# True while the command line holds the program name and n words more.
function __keyquill_words_before -a n
    test (count (commandline -opc)) -eq (math $n + 1)
end

complete -c keyquill -f
complete -c keyquill -n '__keyquill_words_before 0' -a myown -d 'practise on the own text'
complete -c keyquill -n '__keyquill_words_before 0' -a cch -d 'back to the built-in lessons, then the menu'
complete -c keyquill -n '__keyquill_words_before 0' -a ls -d 'the lesson menu, then the lesson picked'
complete -c keyquill -n '__keyquill_words_before 0' -a start -d 'lesson 1, registering the login name while nobody is registered'
complete -c keyquill -n '__keyquill_words_before 0' -a continue -d 'go on with lesson N, the own text or what was continued last'
complete -c keyquill -n '__keyquill_words_before 0' -a practice -d 'type the latest text of keyquill-coach once'
complete -c keyquill -n '__keyquill_words_before 0' -a mkuser -d 'register a user name'
complete -c keyquill -n '__keyquill_words_before 0' -a select -d 'start lesson N without the menu'
complete -c keyquill -n '__keyquill_words_before 0' -a mkrand -d 'random mode'
complete -c keyquill -n '__keyquill_words_before 0' -a mkstd -d 'standard mode'
complete -c keyquill -n '__keyquill_words_before 0' -a chblk -d 'lines per block'
complete -c keyquill -n '__keyquill_words_before 0' -a sound -d 'the bell at every wrong key'
complete -c keyquill -n '__keyquill_words_before 0' -a atv -d 'swap the columns one Backspace wipes'
complete -c keyquill -n '__keyquill_words_before 0' -a reset -d 'settings back to their defaults'
complete -c keyquill -n '__keyquill_words_before 0' -a man -d 'show the manual'
complete -c keyquill -n '__keyquill_words_before 0' -a --help -d 'show the quick reference'

# fish shows the words of a later -k line first: own after the numbers.
complete -c keyquill -n '__keyquill_words_before 1; and __fish_seen_subcommand_from continue' -k -a own -d 'the own text'
complete -c keyquill -n '__keyquill_words_before 1; and __fish_seen_subcommand_from select continue' -k -a '(seq 1 15)' -d 'lesson'
complete -c keyquill -n '__keyquill_words_before 1; and __fish_seen_subcommand_from chblk' -k -a '(seq 1 50)' -d 'lines per block'
complete -c keyquill -n '__keyquill_words_before 1; and __fish_seen_subcommand_from sound' -a '--on --off'
complete -c keyquill -n '__keyquill_words_before 1; and __fish_seen_subcommand_from reset' -a raw
