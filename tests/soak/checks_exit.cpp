/*
 * Judges how one finished run of the program ended, from its exit status, its signal and what it
 * wrote to standard error and the terminal. check_exit goes from the gravest outcome to the
 * mildest: a run that never started, a sanitizer report, a death by signal, and only then the exit
 * status against the two message tables. Each early return matters, because the later checks take
 * for granted an ordinary exit with readable output. Findings go into the crash list, and a run
 * that passes adds nothing.
 */
#include <cstring>
#include <string>

#include "checks.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

namespace {

// Matched as substrings, so an entry may start or end with a blank where the program puts a name
// or a number. "Unable to close some files" stands in both tables, which lets it come with status
// 1 or 2.
const char* const failure_messages[] = {
    "Invalid number of arguments to keyquill",
    "Fatal Error, Some files are missing",
    "Fatal Error, Unable to close some files",
    "Fatal Error: Null argument",
    "Fatal error: Negative argument",
    "Fatal Error: Argument not in range <1-50> OR invalid",
    "Lesson number does not exist",
    "Error changing directory to $HOME/keyQuill",
    "Unable to read configuration file",
    "Could not reset, some files are missing",
    "Fatal Error, lesson file corrupted or does not exist",
    "Unable to close lesson file",
    "Closed unexpectedly, <possibly a corrupt keyquill file OR you haven't placed any text in myown.txt>",
    "Closed unexpectedly, <an unexpected character keyed in>",
    "Closed unexpectedly, <no lesson selected>",
    " too short, cannot be a user name",
    " too long, cannot be a user name",
    " has control characters, cannot be a user name",
    "Fatal Error, Unable to write the output",
    "No user exists yet, use <command mkuser \"username\"> to add new user",
    "unable to reset speed.info file, alternatively run 'keyquill rest raw to fix this'",
    "Fatal Error, lines per block must be 1 to 50, use <keyquill chblk number> or <keyquill reset>",
    "Fatal Error, Unable to save a copy of my_own.txt",
    "keyquill needs a terminal of at least 80 columns; this one has ",
    "No login name to register, use <command mkuser \"username\"> to add new user",
    "No coach text to practise yet: make one with keyquill-coach drill --write, keyquill-coach course or keyquill-coach "
    "import --code",
    "Fatal Error, speed/practice.txt is not a regular file: move it away and let keyquill-coach write it again",
};
const char* const status_two_messages[] = {
    "Fatal Error, license file is corrupted",
    "Fatal Error, Unable to close some files",
};

// The refusal of a name with control bytes: the name as given or upper-cased, each such byte
// shown as '?', so that the message itself cannot carry them to the terminal.
bool control_name_refused(const std::string& name, const std::string& error) {
    std::string shown = name, upper = name;
    // For the name "a", tab, "b" this gives "a?b" and "A?B", and either is accepted. The byte is
    // taken as unsigned because a signed char above 127 would be negative and pass for a control
    // byte.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 32 || c == 127) shown[i] = upper[i] = '?';
        else if (c >= 'a' && c <= 'z') upper[i] = static_cast<char>(c - 'a' + 'A');
    }
    // The line end is part of the match, so nothing may follow the reason on its line.
    const std::string reason = " has control characters, cannot be a user name\n";
    return contains(error, shown + reason) || contains(error, upper + reason);
}

}  // namespace

// Gives the first match in table order, not the earliest in the text, and an empty string when no
// known message is there.
std::string first_failure_message(const std::string& error) {
    for (const char* m : failure_messages)
        if (contains(error, m)) return m;
    for (const char* m : status_two_messages)
        if (contains(error, m)) return m;
    return std::string();
}

void check_exit(const plan& p, const outcome& o, findings& f) {
    if (!o.started) {
        f.crash.push_back("the program could not be started");
        return;
    }
    if (!o.start_error.empty()) {
        f.crash.push_back("the program's file could not be run: " + o.start_error);
        return;
    }
    // Looked for before signal and status, so that a sanitizer that ends the run is reported with
    // its own text and not as a bare signal or odd status.
    for (const char* marker : {"Sanitizer", "runtime error:"}) {
        const std::size_t at = o.error.find(marker);
        if (at != std::string::npos) {
            // Steps back to the start of the line that holds the marker, or to the start of the
            // text when no line end comes before it.
            const std::size_t from = o.error.rfind('\n', at) == std::string::npos ? 0 : o.error.rfind('\n', at) + 1;
            f.crash.push_back("sanitizer report: " + escaped(o.error.substr(from, 900), 900));
            return;
        }
    }
    // A signal the soak sent is an expected end, but there is no exit status to judge then, so
    // both cases stop here.
    if (o.signaled) {
        if (!o.signals_sent.count(o.signal))
            f.crash.push_back("died by signal " + std::to_string(o.signal) + " (" + strsignal(o.signal) + "), which the soak did not send");
        return;
    }
    if (!o.exited) {
        f.crash.push_back("ended neither by exit nor by a signal");
        return;
    }
    // keyquill-coach's statuses and messages are its own (checks_coach.cpp).
    if (p.program == program_kind::coach) return;
    // Without its standard output or error the program's messages go nowhere the soak can see.
    for (const int fd : p.closed_descriptors)
        if (fd > 0) return;
    const std::string message = first_failure_message(o.error);
    bool has_two = false;
    for (const char* m : status_two_messages) has_two = has_two || contains(o.error, m);
    // The question is looked for on the terminal, not in standard error; declining it is the one
    // way to status 1 without a message.
    const bool declined_warning = !p.args.empty() && p.args[0] == "mkuser" && contains(o.terminal, "Do you want to continue: [y/n]:");
    switch (o.code) {
        case 0:
            if (!message.empty()) f.crash.push_back("exit status 0 after the failure message \"" + message + "\"");
            break;
        case 1:
            if (message.empty() && !declined_warning)
                f.crash.push_back("exit status 1 without a failure message (stderr: \"" + escaped(o.error, 300) + "\")");
            break;
        // A message from the first table alone is not enough for status 2, while status 1 accepts
        // one from either table.
        case 2:
            if (!has_two) f.crash.push_back("exit status 2 without a message that has it (stderr: \"" + escaped(o.error, 300) + "\")");
            break;
        default:
            f.crash.push_back("exit status " + std::to_string(o.code) + ", which the program never gives");
            return;
    }
    // Only names of 2 to 80 bytes are held to this, since a refusal for length would lack the
    // control-character reason and count as a finding.
    if (p.args.size() == 2 && p.args[0] == "mkuser" && has_control_byte(p.args[1]) && p.args[1].size() >= 2 &&
        p.args[1].size() <= 80) {
        // Status 1 without a word is the warning declined; any other failure may come first.
        if (o.code == 0 || (contains(o.error, "cannot be a user name") && !control_name_refused(p.args[1], o.error)))
            f.crash.push_back("the name \"" + escaped(p.args[1], 80) + "\" with control characters was not refused as one (status " +
                              std::to_string(o.code) + ", stderr: \"" + escaped(o.error, 300) + "\")");
    }
    // The words are those after the program's name: "reset raw" is two and may end otherwise, a
    // third word must give status 1.
    if (p.args.size() > 2 && o.code != 1)
        f.crash.push_back("more than two words ended with status " + std::to_string(o.code) + " instead of 1");
    // The reverse of the check above: the complaint about the number of arguments may not come for
    // two words or fewer, unless the run had an empty argument vector.
    if (p.args.size() <= 2 && !p.empty_argv && contains(o.error, "Invalid number of arguments"))
        f.crash.push_back("\"Invalid number of arguments\" for a command line of " + std::to_string(p.args.size()) + " words");
}

}  // namespace kqtest::soak
