// Lesson 3's generated part: groups of related command lines, each a real GNU/Linux command with
// options it really takes, its arguments drawn afresh (files, folders, users, hosts, patterns).
//
// A command is written as a pattern: {{a|b|c}} takes one of the choices (which may hold slots
// and choices of their own), and @slot@ draws an argument of that kind.
#include <string>
#include <vector>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/code_generators.hpp"
#include "tools/make_lessons/code_template.hpp"

namespace make_lessons {

namespace {

// Entries of this and the following word lists are pasted into a command exactly as written.
// Nothing later adds quotes or escapes, so an entry with blanks or shell characters has to bring
// its own.
const words stems = {"report", "notes", "backup", "config", "access", "budget", "invoice", "draft",
                     "readme", "setup", "deploy", "schedule", "data", "results", "export", "summary",
                     "index", "server", "client", "todo", "changelog", "inventory", "survey", "metrics",
                     "sales", "users", "orders", "letter", "thesis", "minutes", "contacts", "recipes",
                     "travel", "payroll", "agenda", "plan", "members", "prices", "stock", "queue"};
// A suffix goes straight between the stem and the dot, so each one carries its own separator:
// report, -2024 and txt become report-2024.txt.
const words suffixes = {"", "", "", "-2024", "-2025", "_old", "-v2", "-final", "-draft", "_copy", "-jan", "-q3"};
// Shared by the file and renamed slots. Extensions are kept without the dot, because file_name and
// the renamed slot put it in themselves.
const words text_ext = {"txt", "md", "csv", "log", "conf", "json", "yaml", "xml", "html", "sql", "ini"};
// Absolute, home and relative paths are mixed on purpose of variety in the arguments. No entry
// ends in a slash, since directory() and patterns such as @dir@/@file@ add one; a trailing slash
// here would show up doubled.
const words dirs = {"~/projects", "~/Documents", "~/Downloads", "/var/log", "/etc", "/tmp", "/srv/www",
                    "/opt/app", "~/Music", "/var/backups", "/home/alice", "/mnt/usb", "/data/archive",
                    "./build", "src", "docs", "~/.config", "/usr/local/bin", "/var/lib/postgresql",
                    "~/Pictures", "/srv/shared", "/var/tmp", "~/work", "/media/backup", "reports",
                    "assets/images", "~/notes", "/opt/tools", "/var/spool/cron", "/srv/git", "logs"};
// Single path components without a slash. They serve as the optional tail in directory() and as
// the @sub@ slot, which also stands between slashes in a find -path pattern.
const words subdirs = {"old", "2024", "2025", "archive", "drafts", "images", "scripts", "tests",
                       "templates", "incoming", "done", "shared", "vendor", "releases", "cache", "raw"};
// Plain lowercase letters only, because a name also lands inside quoted strings, before the @ of
// an ssh target, in home paths and in repository paths.
const words users = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy",
                     "oscar", "peggy", "trent", "victor", "walter", "deploy", "backup", "nadia", "omar", "lena"};
// Bare group names: the chown patterns write the colon themselves, as in @user@:@group@.
const words groups = {"developers", "staff", "sudo", "docker", "audio", "video", "www-data", "adm",
                      "users", "plugdev", "lpadmin", "backup", "editors", "ops"};
// Bare names and addresses, with no user or port. The ssh, scp and rsync patterns put the user in
// front and, for copies, a colon and a path behind, so an entry with its own colon would break
// them.
const words hosts = {"server1", "db.example.com", "web01.example.org", "backup.lan", "192.168.1.20",
                     "10.0.0.5", "build.internal", "mail.example.net", "git.example.com", "pi.local",
                     "files.lan", "192.168.0.14", "vps.example.org", "nas.home", "10.1.2.30"};
// Unit names without an ending, which systemctl reads as .service units. Case matters, so
// NetworkManager keeps its capitals.
const words services = {"nginx", "ssh", "cron", "postgresql", "docker", "apache2", "bluetooth", "cups",
                        "mariadb", "redis-server", "systemd-resolved", "NetworkManager", "ufw", "rsyslog",
                        "fail2ban", "avahi-daemon", "chrony", "containerd"};
// Package names, which are not always the name of the command they install: fd-find and
// build-essential belong here, but would not do in program_names.
const words packages = {"htop", "curl", "git", "vim", "tmux", "rsync", "jq", "tree", "ncdu",
                        "build-essential", "python3-venv", "ffmpeg", "imagemagick", "nmap", "gimp",
                        "inkscape", "shellcheck", "ripgrep", "fd-find", "pandoc", "sqlite3", "unzip",
                        "p7zip-full", "whois", "iotop", "strace", "gdb", "valgrind", "make", "cmake"};
// Entries with blanks or regular expression characters hold their own single quotes, so grep gets
// them as one argument and the shell leaves them alone. Patterns must therefore use @pattern@
// outside quotes. The doubled backslashes are C++ escapes: the reader sees '[0-9]\{3\}', the basic
// grammar's way to ask for three digits.
const words patterns = {"error", "warning", "TODO", "FIXME", "'failed password'", "timeout",
                        "'connection refused'", "main", "include", "segfault", "'out of memory'", "denied",
                        "'^#'", "'[0-9]\\{3\\}'", "password", "deprecated", "'^$'", "localhost", "http",
                        "'Invalid user'", "panic", "assert", "'disk full'", "'^[A-Z]'", "retry"};
// Slashes are legal in branch names, so these work wherever git takes a branch, including the
// range form @branch@.. in git diff.
const words branches = {"main", "develop", "feature/login", "fix/typo", "release/1.4", "hotfix/crash",
                        "feature/search", "docs/readme", "experiment", "feature/export", "fix/timeout"};
// The double quotes are part of each entry, which makes the whole message one argument after -m. A
// pattern must not add quotes around @msg@.
const words messages = {"\"Fix the off-by-one in the parser\"", "\"Add a test for empty input\"",
                        "\"Update the README\"", "\"Remove unused imports\"", "\"Bump the version to 1.4.2\"",
                        "\"Handle a missing config file\"", "\"Speed up the search\"",
                        "\"Rename the helper functions\"", "\"Document the new options\"",
                        "\"Drop support for the old format\"", "\"Log failed logins\""};
// Arguments for find -size, sign included: + asks for larger files and - for smaller ones, so the
// pattern writes only the option and the slot.
const words sizes = {"+10M", "+100M", "+1G", "-4k", "+500k", "+50M", "-1M", "+2G"};
// Octal modes, one digit each for owner, group and others. For example 750 is 7 (rwx), 5 (r-x) and
// 0 (nothing).
const words modes = {"755", "644", "600", "700", "640", "750", "664", "444", "775", "400"};
// An entry has to be a single shell word, so two clauses are joined by a comma without a blank:
// u=rw,go=r sets the same permission bits as 644.
const words symbolic_modes = {"u+x", "g-w", "o-rwx", "a+r", "u=rw,go=r", "g+s", "+t", "ug+rw", "go-w", "a-x"};
// The dash belongs to the entry, because kill and pkill take the signal as an option. Numbers and
// names are both included: -9 and -KILL send the same signal.
const words signals = {"-TERM", "-HUP", "-9", "-KILL", "-INT", "-USR1", "-STOP", "-CONT"};
// Names as they are typed or as they appear in a process list, for patterns that look up, start or
// signal a program.
const words program_names = {"firefox", "python3", "node", "java", "vim", "make", "rsync", "gzip",
                             "ffmpeg", "sleep", "bash", "chromium", "postgres", "php-fpm"};
// The last entry is quoted because an unquoted question mark is a wildcard to the shell. Any new
// entry with ? or & needs the same quotes.
const words urls = {"https://example.com/files/release.tar.gz", "https://example.org/data/export.csv",
                    "https://downloads.example.net/tool-2.1.zip", "https://example.com/api/status",
                    "http://192.168.1.20:8080/health", "https://mirror.example.org/debian.iso",
                    "https://example.com/index.html", "'https://api.example.net/v1/users?page=2'"};
// Whole disks and partitions are mixed. Where the disk's name ends in a digit, the partition
// number follows a p, as in nvme0n1p2; sdb1 needs none.
const words devices = {"/dev/sdb1", "/dev/sdc1", "/dev/nvme0n1p2", "/dev/sda2", "/dev/sdb", "/dev/mmcblk0p1"};
const words mount_points = {"/mnt/usb", "/mnt/data", "/media/backup", "/mnt/disk", "/srv/storage"};

// Returns a copy, which matters because slot() often passes a braced list: that temporary is gone
// at the end of the statement, while the string drawn from it has to live on.
std::string draw(rng& r, const words& w) { return r.pick(w); }

// Builds stem, suffix, dot and extension, for example access-v2.log. The caller's extension list
// decides what kind of file the name suggests.
std::string file_name(rng& r, const words& extensions) {
    // The three draws are separate statements to fix their order. Inside one expression with +,
    // the compiler could choose which operand to evaluate first, and the same generator state
    // could then give different names.
    const std::string stem = draw(r, stems);
    const std::string suffix = draw(r, suffixes);
    const std::string ext = draw(r, extensions);
    return stem + suffix + "." + ext;
}

// Gives a listed directory, sometimes one level deeper, and never with a trailing slash. Patterns
// rely on that when they append /@sub@, /@file@ or .bak.
std::string directory(rng& r) {
    std::string d = draw(r, dirs);
    // About 35 draws in 100 get a subdirectory, so /var/log may become /var/log/archive. A pattern
    // that itself adds /@sub@ can then end up two levels down.
    if (r.percent(35)) {
        const std::string sub = draw(r, subdirs);
        d += "/" + sub;
    }
    return d;
}

// Writes the number without leading zeros. Where a fixed width is needed, as in the date slot, the
// caller has to pad it.
std::string number(rng& r, int lo, int hi) { return std::to_string(r.between(lo, hi)); }

// Turns the name between two @ signs into one freshly drawn argument. Each call draws anew, so a
// slot written twice in a pattern usually gives two different values. The text goes into the
// command as it is: render() does not scan it again, so a drawn bar or @ has no special meaning.
std::string slot(const std::string& name, rng& r) {
    if (name == "file") return file_name(r, text_ext);
    // The ending log.1 gives names in the style of rotated logs, such as access.log.1.
    if (name == "log") return file_name(r, {"log", "log.1", "txt"});
    if (name == "conf") return file_name(r, {"conf", "ini", "yaml", "json", "cfg"});
    if (name == "csv") return file_name(r, {"csv", "tsv"});
    if (name == "text") return file_name(r, {"txt", "md"});
    if (name == "script") return file_name(r, {"sh", "py", "pl"});
    if (name == "src") return file_name(r, {"c", "h", "py", "cpp", "java", "js", "go", "rs"});
    if (name == "image") return file_name(r, {"jpg", "png", "gif", "webp"});
    // The ending is drawn without regard to any option nearby. A pattern that needs a certain
    // compression to match its option writes the name out, as tar -cJf @stem@.tar.xz does.
    if (name == "archive") return file_name(r, {"tar.gz", "tar.xz", "tar.bz2", "tgz"});
    if (name == "zip") return file_name(r, {"zip"});
    // Only the extension, for wildcards such as *.@ext@. The pattern supplies the dot.
    if (name == "ext") return draw(r, {"txt", "log", "csv", "jpg", "png", "pdf", "md", "conf", "bak", "tmp", "sh", "py", "c", "html", "json", "mp3", "iso"});
    if (name == "dir") return directory(r);
    if (name == "sub") return draw(r, subdirs);
    if (name == "user") return draw(r, users);
    if (name == "group") return draw(r, groups);
    if (name == "host") return draw(r, hosts);
    if (name == "service") return draw(r, services);
    if (name == "pkg") return draw(r, packages);
    if (name == "pattern") return draw(r, patterns);
    if (name == "branch") return draw(r, branches);
    if (name == "msg") return draw(r, messages);
    if (name == "size") return draw(r, sizes);
    if (name == "mode") return draw(r, modes);
    if (name == "symmode") return draw(r, symbolic_modes);
    if (name == "signal") return draw(r, signals);
    if (name == "prog") return draw(r, program_names);
    if (name == "url") return draw(r, urls);
    if (name == "device") return draw(r, devices);
    if (name == "mnt") return draw(r, mount_points);
    if (name == "n") return number(r, 2, 30);
    // Yields two arguments, the old and the new name, because two separate slots could not agree
    // on a stem. With report, txt and old it gives: report.txt report-old.txt.
    if (name == "renamed") {
        const std::string stem = draw(r, stems);
        const std::string ext = draw(r, text_ext);
        const std::string mark = draw(r, {"old", "2024", "backup", "v2", "done", "orig", "keep"});
        return stem + "." + ext + " " + stem + "-" + mark + "." + ext;
    }
    if (name == "month") return number(r, 1, 12);
    if (name == "stem") return draw(r, stems);
    // A bare count. The pattern adds what the command expects around it: a sign for find -mtime, a
    // d for journalctl, the word days for date.
    if (name == "days") return number(r, 1, 90);
    if (name == "big") return number(r, 100, 5000);
    if (name == "port") return draw(r, {"22", "80", "443", "8080", "3000", "5432", "3306", "6379", "8443", "2222", "5000", "9000"});
    if (name == "pid") return number(r, 1200, 48000);
    if (name == "field") return number(r, 1, 7);
    // Fields in awk's notation, $NF being the last one. The patterns place them inside single
    // quotes, which keeps the shell from expanding the dollar sign.
    if (name == "col") return draw(r, {"$1", "$2", "$3", "$4", "$5", "$NF"});
    // The awk pattern puts this slot in quotes, since a bare ; or | would end the command for the
    // shell. Drawing | here does not split a choice, as choices are split before slots are filled.
    if (name == "sep") return draw(r, {":", ",", ";", "|", "="});
    // Version tags from v0.0.0 to v4.19.9. Each part is drawn in its own statement so that the
    // order of the draws is fixed.
    if (name == "tag") {
        const std::string major = number(r, 0, 4);
        const std::string minor = number(r, 0, 19);
        const std::string patch = number(r, 0, 9);
        return "v" + major + "." + minor + "." + patch;
    }
    // The last number runs from 2 to 254, which avoids the network address 0 and the broadcast
    // address 255 of the /24 networks the ip patterns use, and also 1, a common choice for the
    // router.
    if (name == "ip") {
        const std::string c = number(r, 0, 9);
        const std::string d = number(r, 2, 254);
        return "192.168." + c + "." + d;
    }
    if (name == "date") {
        const std::string month = number(r, 1, 12);
        // Days 10 to 28 always have two digits and exist in every month, February included, so
        // neither padding nor a calendar check is needed.
        const std::string day = number(r, 10, 28);
        // Only the month may need a zero: 3 and 14 become 2025-03-14. The explicit std::string is
        // required, because two plain character literals cannot be joined with +.
        return "2025-" + std::string(month.size() < 2 ? "0" : "") + month + "-" + day;
    }
    // The way to write a literal @ in a pattern, where the bare sign would open a slot. So
    // @user@@at@@host@ is three slots in a row and comes out as user, @ and host.
    if (name == "at") return "@";
    // The way to write a shell pipe inside a choice, where a bare bar would separate two
    // alternatives.
    if (name == "pipe") return "|";
    // Lowercase letters only, so a word fits unquoted into file patterns, session names and sed
    // expressions, where a slash would end the expression early.
    if (name == "word") return draw(r, {"alpha", "beta", "invoice", "draft", "holiday", "server", "budget", "kitten", "meeting", "summer", "orange", "review"});
    // Reached when no name matched, for instance after a typing error in a pattern. It shows only
    // when a draw arrives at that slot, not at compile time. No return follows, so this function
    // counts on fail() not coming back.
    fail("internal error: no command argument is called " + name);
}

// The end of the choice or slot that opens at `at`.
std::size_t closing_braces(const std::string& t, std::size_t at) {
    // Expects `at` to point at an opening {{, so the depth is 1 before any closing pair is met. In
    // a{{b|{{c}}}} with at = 1, the depth goes 1, 2, 1, 0 and the result is 10, the first brace of
    // the outer closing pair.
    int depth = 0;
    // Stopping one short of the end leaves two characters to compare at every position.
    for (std::size_t i = at; i + 1 < t.size(); ++i) {
        if (t.compare(i, 2, "{{") == 0) {
            ++depth;
            // Steps over the second brace, so that three braces in a row are not counted as two
            // pairs. Single braces, such as the {} of find -exec, match neither test and are
            // passed over.
            ++i;
        } else if (t.compare(i, 2, "}}") == 0) {
            // Pairs are read from the left: in {{$1|$0|NR}}} the first two braces close the choice
            // and the third remains as awk's own closing brace.
            if (--depth == 0) return i;
            ++i;
        }
    }
    fail("internal error: an unclosed {{ in a command pattern");
}

// Expands a pattern from left to right. A choice is resolved by calling render() again on the
// alternative picked, a slot by calling slot(), and other characters are copied. Results go
// straight to the output and are not read again. The recursion ends because an alternative is
// always shorter than the text it came from, having lost at least its braces.
std::string render(const std::string& t, rng& r) {
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        // At the last character compare() sees just one character, which cannot equal a pair, so
        // no bounds check is needed.
        if (t.compare(i, 2, "{{") == 0) {
            const std::size_t end = closing_braces(t, i);
            // Split at the bars of this level only.
            std::vector<std::string> choices;
            std::string part;
            int depth = 0;
            // Walks the text between the outer braces and pairs braces in the same way as
            // closing_braces(), so the two agree on the nesting. Change one and the other has to
            // follow.
            for (std::size_t k = i + 2; k < end; ++k) {
                if (t.compare(k, 2, "{{") == 0) {
                    ++depth;
                    // Inner braces are kept in the text, because the recursive call needs them to
                    // recognise the nested choice. In {{-p {{22|2222}} x|y}} the first alternative
                    // is "-p {{22|2222}} x", with its own bar untouched.
                    part += "{{";
                    ++k;
                } else if (t.compare(k, 2, "}}") == 0) {
                    --depth;
                    part += "}}";
                    ++k;
                } else if (t[k] == '|' && depth == 0) {
                    choices.push_back(part);
                    part.clear();
                } else {
                    part += t[k];
                }
            }
            // The last alternative has no bar after it and is added here. This also means the list
            // is never empty, and that a trailing bar, as in {{-l|}}, offers an empty alternative.
            choices.push_back(part);
            const std::string& chosen = r.pick(choices);
            // Expands the chosen alternative only, so slots in the others use up no random draws.
            out += render(chosen, r);
            // `end` is the first of the two closing braces, hence the step of two.
            i = end + 2;
        } else if (t[i] == '@') {
            // The next @ closes the slot, so slots cannot be nested, and a stray @ would pair up
            // with the start of the following slot.
            const std::size_t end = t.find('@', i + 1);
            if (end == std::string::npos) fail("internal error: an open @ slot in a command pattern");
            // For @dir@ at position 0 the closing sign is at 4, and the name is the 3 characters
            // from position 1.
            out += slot(t.substr(i + 1, end - i - 1), r);
            i = end + 1;
        } else {
            // Includes single braces and bars outside a choice, which have no special meaning
            // here.
            out += t[i++];
        }
    }
    return out;
}

// An empty choice leaves two blanks, or one at the end; the line a typist sees has neither.
std::string single_spaced(const std::string& line) {
    // A blank is kept only after a character that is not a blank, so leading blanks vanish and
    // longer runs shrink to one. With the empty alternative, "whereis {{-b|-m|}} @prog@" first
    // gives two blanks before the program and then one. Quotes are not considered: two blanks
    // within a quoted string would be reduced as well.
    std::string out;
    for (char c : line)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Patterns on one subject. command_group() takes all its lines from a single theme, which is what
// makes the commands of a group belong together.
struct theme {
    std::vector<std::string> commands;
};

// Rules for a pattern: close every {{; write @pipe@ for a bar inside a choice and @at@ for a
// literal @; double each backslash for C++. An optional part may carry its own blank, as in {{-i
// |}}@pkg@, or leave the spare one to single_spaced(). Alternatives are drawn independently, so
// every combination has to make sense as a command. Each theme needs at least 7 patterns to fill
// the largest group.
const std::vector<theme> themes = {
    {{  // files and folders
        "ls {{-l|-la|-lh|-lah|-lt|-ltr|-lS|-lhS|-1|-A|-R|-d|-li|-l --group-directories-first}} @dir@",
        "ls {{-l|-lh|-lt}} *.@ext@",
        "cd @dir@",
        "cd {{..|../..|-|~|@dir@/@sub@}}",
        "pwd {{-P|-L}}",
        "mkdir {{-p|-pv|-v|-m 700|-p -m 750}} @dir@/@sub@",
        "cp {{-r|-a|-v|-i|-u|-p|-n|-rv|-av|--backup=numbered}} @file@ @dir@/",
        "cp {{-a|-r|-rp}} @dir@ @dir@.bak",
        "mv {{-i|-n|-v|-u|-iv}} @file@ @dir@/",
        "mv {{-v|-i|-n}} @renamed@",
        "rm {{-i|-v|-f|-I}} *.@ext@",
        "rm {{-r|-rf|-rv|-ri}} @dir@/@sub@",
        "rmdir {{-p|-v|--ignore-fail-on-non-empty}} @dir@/@sub@",
        "touch {{-c|-a|-m|-d '@date@ 09:00'|-r @file@}} @file@",
        "ln -s{{|f|v|fv}} @dir@/@file@ @file@",
        "ln {{@file@ @dir@/@file@|-sr @dir@ latest}}",
        "readlink -f {{@file@|@dir@}}",
        "realpath {{--relative-to=@dir@ @file@|@file@}}",
        "stat {{-c '%s %n'|-c '%U:%G %a'|-c '%y'|-L}} @file@",
        "file {{-b|-i|--mime-type}} @file@",
        "tree {{-L 2|-d|-a -L 1|-h|-I node_modules|-L 3 --dirsfirst}} @dir@",
        "du {{-sh|-h --max-depth=1|-ah|-sch|-h -d 2|-s --apparent-size -h}} @dir@",
        "du -sh @dir@/* @pipe@ sort -h{{| @pipe@ tail -n @n@| -r @pipe@ head -n @n@}}",
        "df {{-h|-hT|-i|-h --total|-h -x tmpfs}}{{| @dir@| /}}",
        "basename @dir@/@file@{{| .@ext@}}",
        "dirname @dir@/@sub@/@file@",
        "mktemp {{-d|-d -t @word@.XXXXXX|--suffix=.@ext@|-p @dir@}}",
    }},
    {{  // finding things
        "find @dir@ -name '*.@ext@'{{| -print| -delete| -ls}}",
        "find @dir@ -type {{f|d|l}} -name '@word@*'",
        "find @dir@ -type f -mtime {{-@days@|+@days@}}{{| -print| -delete| -ls}}",
        "find @dir@ -type f -size @size@{{| -ls| -exec ls -lh {} +}}",
        "find @dir@ -maxdepth {{1|2|3}} -type {{f|d}}{{| -name '*.@ext@'| -empty}}",
        "find @dir@ -empty -type {{f|d}}{{| -delete}}",
        "find @dir@ -user @user@ {{-ls|-type f|-name '*.@ext@'}}",
        "find @dir@ -perm {{-u+x|/o+w|-4000|644}} -type f",
        "find @dir@ -newer @file@ -type f",
        "find @dir@ -iname '*@word@*'",
        "find @dir@ -name '*.@ext@' -exec {{chmod @mode@|gzip -9|rm -v|cp -t @dir@}} {} +",
        "find @dir@ -name '*.@ext@' -print0 @pipe@ xargs -0 {{rm -f|du -ch|grep -l @pattern@|wc -l}}",
        "find @dir@ -type f -mmin -{{10|30|60|120}}",
        "find @dir@ -path '*/@sub@/*' -prune -o -name '*.@ext@' -print",
        "locate {{-i|-c|-b|-l @n@}} @word@",
        "which {{-a |}}@prog@",
        "type {{-a|-t}} @prog@",
        "whereis {{-b|-m|}} @prog@",
        "command -v @prog@",
    }},
    {{  // searching and shaping text
        "grep {{-i|-n|-v|-c|-w|-in|-rn|-rl|-o|-x|-iw|-cv}} @pattern@ @file@",
        "grep -r{{|n|i|l|in}} {{--include='*.@ext@'|--exclude-dir=.git|--exclude='*.min.js'}} @pattern@ @dir@",
        "grep {{-A @n@|-B @n@|-C @n@|-m @n@}} @pattern@ @log@",
        "grep -E {{'(GET@pipe@POST) /api'|'^(error@pipe@fatal):'|'[0-9]+ ms$'|'^[a-z_]+='}} @log@",
        "grep -F {{-x|-v|-i}} -f @text@ @file@",
        "grep -l @pattern@ *.@ext@ @pipe@ xargs {{wc -l|ls -l|rm -i|head -n @n@}}",
        "sed -n '{{@n@p|@n@,@big@p|/@word@/p|$p}}' @file@",
        "sed -i{{|.bak}} 's/{{@word@/@word@|foo/bar|http:/https:|\\t/ }}/g' @file@",
        "sed -e '/^#/d' -e '/^$/d' @conf@",
        "sed '{{1d|$d|@n@d|1,@n@d|/^$/d}}' @file@",
        "awk -F'@sep@' '{print @col@}' @csv@",
        "awk '{sum += @col@} END {print sum}' @csv@",
        "awk -F, 'NR > 1 && @col@ > {{10|100|1000}} {print {{$1|$0|NR}}}' @csv@",
        "awk 'length > {{72|80|100|120}}' @src@",
        "awk '{print NF}' @file@ @pipe@ sort -n @pipe@ uniq -c",
        "cut {{-d: -f1|-d, -f@field@|-d, -f1,@field@|-c1-@n@|-f@field@ -s|-d' ' -f2-}} @csv@",
        "sort {{-n|-r|-u|-h|-k2|-k@field@n|-t, -k@field@|-rn|-V|-f|-o @file@}} @file@",
        "sort @file@ @pipe@ uniq {{-c|-d|-u|-i}}{{| @pipe@ sort -rn| @pipe@ head -n @n@}}",
        "tr {{'a-z' 'A-Z'|-d '\\r'|-s ' '|-cd '[:print:]\\n'|'[:upper:]' '[:lower:]'|-d '[:digit:]'}} < @file@",
        "head {{-n @n@|-c @big@|-n -@n@|-q -n @n@}} @file@",
        "tail {{-n @n@|-n +@n@|-f|-F|-c @big@|-f -n @n@}} @log@",
        "wc {{-l|-w|-c|-m|-L|-lw}} @file@",
        "cat {{-n|-A|-s|-b|-v}} @file@",
        "tac @log@ @pipe@ head -n @n@",
        "nl {{-ba|-bt|-w3|-s': '}} @file@",
        "paste {{-d,|-s|-d' '|-sd+}} @file@ {{@file@|}}",
        "join {{-t,|-1 2 -2 1|-a1}} @csv@ @csv@",
        "comm {{-12|-23|-13|-3}} @text@ @text@",
        "column {{-t|-t -s,|-s: -t|-c 80}} @file@",
        "diff {{-u|-y|-q|-w|-i|-B|-u --color=auto}} @file@ @file@",
        "diff -r{{|q|u}} @dir@ @dir@.bak",
        "cmp {{-l|-s|-b}} @file@ @file@",
        "less {{-N|-S|+F|-R|-i|+G}} @log@",
        "more {{+@n@|-d}} @file@",
        "fold {{-w 72|-s -w 60|-w 80 -s}} @text@",
        "fmt {{-w 72|-u|-s -w 65}} @text@",
        "split {{-l @big@|-b 10M|-n @n@|-d -l @big@}} @csv@ part-",
        "iconv -f {{ISO-8859-1|WINDOWS-1252|UTF-16}} -t UTF-8 @file@ -o @file@",
        "jq {{'.name'|'.items[] @pipe@ .id'|-r '.[].email'|'keys'|'. @pipe@ length'|-c '.users[]'}} @file@",
    }},
    {{  // processes and the system
        "ps {{aux|-ef|-eo pid,ppid,cmd,%mem --sort=-%mem|-eo pid,comm,%cpu --sort=-%cpu|-u @user@|-fp @pid@|axjf|-C @prog@}}",
        "ps aux @pipe@ grep {{-i |-w |}}@prog@",
        "pgrep {{-l|-a|-u @user@|-f|-c|-x}} @prog@",
        "pkill {{-f|-u @user@|@signal@|-x}} @prog@",
        "kill {{@signal@ |}}@pid@",
        "killall {{-i|-u @user@|-w|-v}} @prog@",
        "top {{-b -n 1|-u @user@|-p @pid@|-o %MEM|-d 5}}{{| @pipe@ head -n @n@}}",
        "htop {{-u @user@|-t|-d 20|-p @pid@}}",
        "nice -n {{5|10|15|19}} @prog@ @file@",
        "renice -n {{5|10|-5}} -p @pid@",
        "nohup ./@script@ > @log@ 2>&1 &",
        "free {{-h|-m|-g|-h -s 5|-wh}}",
        "uptime {{-p|-s|}}",
        "uname {{-a|-r|-m|-srm|-n|-o}}",
        "lscpu {{| @pipe@ grep -i 'model name'|-e|-J}}",
        "lsblk {{-f|-o NAME,SIZE,TYPE,MOUNTPOINT|-d|-p|-m}}",
        "lsof {{-i :@port@|-u @user@|-p @pid@|+D @dir@|-i tcp}}",
        "vmstat {{1 @n@|-s|-d|-w 2 5}}",
        "iostat {{-x 2|-h|-dx 5 3}}",
        "watch -n {{1|2|5|10|30}} {{'df -h'|'free -h'|'ls -l @dir@'|-d 'ip -br addr'}}",
        "systemctl {{status|restart|reload|stop|start|enable --now|disable --now|is-active|is-enabled|cat}} @service@",
        "systemctl {{list-units --type=service --state=running|list-timers|--failed|list-unit-files --state=enabled|daemon-reload}}",
        "journalctl -u @service@ {{--since today|-f|-n @n@|-b|--since '1 hour ago'|-p err|--since @date@ --until @date@|-o cat}}",
        "journalctl {{-p warning -b|--disk-usage|--vacuum-time=@days@d|-k -b -1|-b -o short-precise}}",
        "dmesg {{-T|-H|--level=err,warn|-w|-T @pipe@ tail -n @n@}}",
        "date {{+%F|+%T|+%s|'+%Y-%m-%d %H:%M'|-d yesterday|-d '@date@' +%A|-u|-R|-d '+@days@ days' +%F}}",
        "cal {{-3|-y|-m @month@|@month@ 2025|-3 @month@ 2026}}",
        "sleep {{@n@|0.5|1m|@n@s}}",
        "time {{./@script@|make -j4|tar -czf @archive@ @dir@|gzip -9 @file@}}",
        "crontab {{-l|-e|-r|-u @user@ -l}}",
        "env {{| @pipe@ sort| @pipe@ grep -i path|-i PATH=/usr/bin @prog@|LANG=C sort @file@}}",
        "export {{EDITOR=vim|PATH=\"$HOME/bin:$PATH\"|LC_ALL=C.UTF-8|HISTSIZE=@big@}}",
        "echo {{\"$PATH\"|\"$HOME\"|$?|$SHELL|\"$USER on $HOSTNAME\"}}",
        "history {{@n@| @pipe@ grep @prog@| @pipe@ tail -n @n@|-c}}",
        "alias {{ll='ls -lah'|gs='git status'|..='cd ..'|grep='grep --color=auto'}}",
        "man {{-k @word@|5 crontab|-f @prog@|ls|tar|1 @prog@}}",
    }},
    {{  // archives and checksums
        "tar {{-czf @stem@.tar.gz|-czvf @stem@.tgz|-cjf @stem@.tar.bz2|-cJf @stem@.tar.xz}} @dir@",
        "tar {{-xzf @stem@.tar.gz|-xvf @archive@|-xJf @stem@.tar.xz|-xjf @stem@.tar.bz2}}{{| -C @dir@| --strip-components=1}}",
        "tar {{-tzf @stem@.tar.gz|-tvf @archive@|-tf @archive@}}{{| @pipe@ less| @pipe@ grep @word@}}",
        "tar --exclude='*.@ext@' -czf @stem@.tar.gz @dir@",
        "gzip {{-k|-9|-d|-l|-r|-v|-t}} @file@",
        "gunzip {{-k|-c|-t}} @file@.gz",
        "zcat @log@.gz @pipe@ grep @pattern@",
        "xz {{-k|-d|-9|-T0|-l}} @file@",
        "bzip2 {{-k|-d|-9|-t}} @file@",
        "zip {{-r|-rq|-9 -r|-e|-u}} @zip@ @dir@",
        "unzip {{-l|-q|-o|-d @dir@|-t}} @zip@",
        "7z {{a|x|l|t}} @zip@{{| @dir@}}",
        "md5sum @file@{{| > @file@.md5}}",
        "sha256sum {{@archive@|-c SHA256SUMS|--check --quiet SHA256SUMS|@file@ @file@}}",
        "sha1sum {{-c|-b|}} @file@",
        "cksum @file@",
        "base64 {{-d|-w 0|}} @file@",
        "split -b {{10M|100M|1G}} @archive@ @archive@.part-",
        "cat @archive@.part-* > @archive@",
        "dd if=@device@ of=backup-@date@.img bs={{4M|1M|64K}} status=progress",
    }},
    {{  // users, permissions and packages
        "chmod {{@mode@|@symmode@|-R @mode@|-R @symmode@|-v @mode@|--reference=@file@}} @file@",
        "chmod {{+x|u+x|755|a+rx}} @script@",
        "chown {{@user@|@user@:@group@|-R @user@:@group@|-v @user@|--from=@user@ @user@|:@group@}} @dir@",
        "chgrp {{-R|-v|}} @group@ @dir@",
        "umask {{022|027|077|-S}}",
        "id {{@user@|-u|-gn|-Gn @user@|-un}}",
        "groups @user@",
        "sudo {{-u @user@ @prog@|-i|-l|-k|-e @conf@|-s}}",
        "su {{- @user@|-c 'whoami' @user@|-}}",
        "useradd -m {{-s /bin/bash|-G @group@|-c 'Lab account'|-d /home/@user@ -s /bin/zsh|-e @date@}} @user@",
        "usermod {{-aG @group@|-L|-U|-s /bin/zsh|-l @user@|-e @date@}} @user@",
        "userdel {{-r|-f|}} @user@",
        "passwd {{-l|-u|-e|-S|}} @user@",
        "chage {{-l|-M 90|-E @date@|-d 0}} @user@",
        "groupadd {{-g @big@|-r|}} @group@",
        "gpasswd {{-a @user@|-d @user@|-A @user@}} @group@",
        "last {{-n @n@|@user@|-x|reboot}}",
        "who {{-b|-u|-H|-a}}",
        "w {{-h|-s|@user@}}",
        "sudo apt {{install|remove|purge|show|policy}} @pkg@",
        "sudo apt {{update|upgrade|full-upgrade|autoremove|clean|list --upgradable}}",
        "apt search {{--names-only|}} @pkg@",
        "apt-cache {{depends|rdepends|policy|show}} @pkg@",
        "dpkg {{-l|-l @pkg@|-L @pkg@|-s @pkg@|-S /usr/bin/@prog@}}",
        "dpkg -l @pipe@ grep {{-i |}}@pkg@",
        "sudo dpkg {{-i @pkg@_1.0_amd64.deb|--configure -a|-r @pkg@}}",
        "snap {{list|info @pkg@|refresh|find @word@}}",
        "flatpak {{list|update|search @word@|uninstall --unused}}",
    }},
    {{  // the network
        "ping {{-c @n@|-c 4 -i 0.5|-W 2 -c 1|-4 -c 3|-q -c 10}} @host@",
        "ip {{addr show|-br addr|route|link show|-s link|neigh|-6 addr|route get 8.8.8.8}}",
        "ip addr {{add @ip@/24 dev eth0|del @ip@/24 dev eth0|show dev wlan0}}",
        "ss {{-tlnp|-ulnp|-tan|-s|-tp state established|-ltn sport = :@port@}}",
        "curl {{-fsSL|-O|-I|-L -o @file@|-s -w '%{http_code}\\n' -o /dev/null|-C - -O|-u @user@ -O|--max-time 10}} @url@",
        "curl -X {{POST|PUT|DELETE|PATCH}} -H 'Content-Type: application/json' -d @at@@stem@.json @url@",
        "wget {{-c|-q|-O @file@|-P @dir@|-r -np -k|--limit-rate=500k|-i @text@|-N}} @url@",
        "ssh {{@user@|-p {{2222|2200|22}} @user@|-i ~/.ssh/id_ed25519 @user@|-J @user@@at@@host@ @user@|-L 8080:localhost:@port@ @user@|-C @user@|-v @user@}}@at@@host@",
        "ssh @user@@at@@host@ {{'df -h'|'uptime'|'sudo systemctl restart @service@'|'tail -n @n@ /var/log/syslog'}}",
        "scp {{|-r |-P @port@ |-C |-p }}@file@ @user@@at@@host@:@dir@/",
        "scp {{|-r }}@user@@at@@host@:@dir@/@file@ .",
        "rsync {{-av|-avz|-avh --progress|-a --delete|-avn|-aP|-az --exclude='*.@ext@'|-av --dry-run}} @dir@/ @user@@at@@host@:@dir@/",
        "rsync {{-a|-av|-ah --info=progress2}} {{--delete |}}@dir@/ @dir@.bak/",
        "ssh-keygen {{-t ed25519 -C '@user@ laptop'|-t rsa -b 4096|-lf ~/.ssh/id_ed25519.pub|-R @host@|-p -f ~/.ssh/id_ed25519}}",
        "ssh-copy-id {{-i ~/.ssh/id_ed25519.pub |-p @port@ |}}@user@@at@@host@",
        "dig {{+short|MX|NS|TXT|AAAA|+trace|-x @ip@}} {{example.com|@host@}}",
        "host {{-t mx|-t txt|-a|}} {{example.com|@host@}}",
        "nslookup @host@",
        "traceroute {{-n|-m 15|-I}} @host@",
        "nc {{-zv @host@ @port@|-l @port@|-vz @host@ 20-@port@}}",
        "nmap {{-sV|-p @port@|-sn 192.168.1.0/24|-F|-p- --open}} @host@",
        "sudo ufw {{allow @port@/tcp|deny @port@|status verbose|enable|delete allow @port@/tcp|allow from @ip@}}",
        "hostname {{-I|-f|-s|}}",
        "nmcli {{device status|connection show|radio wifi off|device wifi list|connection up @word@}}",
    }},
    {{  // git
        "git status {{-s|-sb|--short|--ignored|}}",
        "git log {{--oneline|--oneline -n @n@|--graph --oneline --all|--stat|-p -n @n@|--since='@days@ days ago'|--author=@user@|--follow -- @src@|-S @word@}}",
        "git diff {{--staged|--stat|HEAD~@n@|@branch@..|--name-only|--word-diff|-- @src@}}",
        "git add {{-p|-A|-u|@src@|-N @src@|.}}",
        "git commit {{-m @msg@|-am @msg@|--amend --no-edit|--fixup HEAD~@n@|-v|-s -m @msg@}}",
        "git {{switch -c|checkout -b}} @branch@",
        "git switch {{@branch@|-|--detach @tag@}}",
        "git branch {{-d @branch@|-D @branch@|-a|-vv|-m @branch@|--merged|-r}}",
        "git merge {{--no-ff @branch@|--squash @branch@|--abort|--ff-only @branch@}}",
        "git rebase {{-i HEAD~@n@|@branch@|--continue|--abort|--onto main @branch@}}",
        "git stash {{push -m 'wip @word@'|pop|list|show -p|drop|apply}}",
        "git pull {{--rebase|--ff-only|origin @branch@|}}",
        "git push {{-u origin @branch@|--force-with-lease|origin --tags|origin --delete @branch@|}}",
        "git fetch {{--all|--prune|origin|--tags}}",
        "git clone {{--depth 1 |--branch @branch@ |}}https://git.example.com/@user@/@word@.git",
        "git remote {{-v|add upstream https://git.example.com/@user@/@word@.git|prune origin|set-url origin git@at@git.example.com:@user@/@word@.git}}",
        "git tag {{-a @tag@ -m 'Release @tag@'|-l 'v1.*'|-d @tag@|@tag@}}",
        "git show {{--stat|HEAD~@n@|@tag@|HEAD:@src@}}",
        "git blame {{-L @n@,+@n@|-w|-C}} @src@",
        "git restore {{--staged @src@|@src@|--source=HEAD~@n@ @src@}}",
        "git reset {{--soft HEAD~1|--hard origin/main|HEAD @src@|--mixed HEAD~@n@}}",
        "git revert {{--no-edit HEAD|HEAD~@n@}}",
        "git cherry-pick {{-x|-n|}} {{HEAD~@n@|@branch@}}",
        "git bisect {{start|good @tag@|bad|reset|run ./@script@}}",
        "git clean {{-n|-fd|-fdx|-i}}",
        "git grep {{-n|-i|-c|-l}} @pattern@",
        "git config {{--global user.name '@user@'|--global core.editor vim|--list|--global pull.rebase true|--global init.defaultBranch main}}",
        "git worktree {{add ../@word@ @branch@|list|remove ../@word@}}",
        "git log --oneline @branch@ @pipe@ wc -l",
    }},
    {{  // disks, devices and jobs
        "sudo mount {{@device@ @mnt@|-o ro @device@ @mnt@|-t ext4 @device@ @mnt@|-a|-o remount,rw /}}",
        "sudo umount {{@mnt@|-l @mnt@|@device@}}",
        "sudo blkid {{@device@|}}",
        "sudo fdisk -l {{@device@|}}",
        "sudo mkfs.ext4 {{-L @word@ |}}@device@",
        "sudo fsck {{-f|-n|-y}} @device@",
        "sudo e2label @device@ @word@",
        "findmnt {{-t ext4|@mnt@|-D|--real}}",
        "sudo swapon {{--show|-a|/swapfile}}",
        "sudo fallocate -l {{1G|2G|512M}} /swapfile",
        "jobs {{-l|-p|}}",
        "fg {{%1|%2|%+}}",
        "bg {{%1|%2}}",
        "disown {{-h %1|-a}}",
        "tmux {{new -s @word@|attach -t @word@|ls|kill-session -t @word@|new -d -s @word@ '@prog@'}}",
        "screen {{-S @word@|-ls|-r @word@|-dmS @word@ @prog@}}",
        "xargs {{-n 1|-P 4 -n 1|-I{} mv {} @dir@/|-0 rm|-r echo}} < @text@",
        "tee {{-a|}} @log@ < @file@",
        "printf '%s\\n' {{\"$HOME\"|@word@ @word@|*.@ext@}}",
        "seq {{@n@|1 @n@|-w 1 @n@|-s, 1 @n@|0 5 @big@}}",
        "shuf {{-n @n@ @text@|-i 1-@big@ -n 1|-e @word@ @word@ @word@|@text@}}",
        "yes @pipe@ head -n @n@ > @file@",
        "lspci {{-k|-v|-nn}}",
        "lsusb {{-t|-v}}",
        "sensors",
        "sudo smartctl {{-a|-H|-t short}} {{/dev/sda|/dev/sdb|/dev/nvme0n1}}",
        "convert @image@ -resize {{50%|800x600|1024x}} @image@",
        "ffmpeg -i {{video.mkv|talk.mp4|clip.mov}} {{-vn -c:a copy audio.m4a|-c:v libx264 -crf 23 out.mp4|-ss 00:01:30 -t 30 part.mp4}}",
    }},
};

}  // namespace

// Returns 4 to 7 command lines from one theme, joined by newlines with none at the end. The
// patterns within a group are distinct, though two of them may start with the same command, as
// many in the find theme do. All randomness comes from the generator passed in, so changing the
// order of the draws changes the text a given state produces.
std::string command_group(rng& r) {
    const theme& t = r.pick(themes);
    const int count = r.between(4, 7);
    // Positions are shuffled instead of the patterns, which leaves the constant table untouched
    // and avoids copying its strings. Taking the first few of a shuffled list also rules out
    // drawing a pattern twice.
    std::vector<std::size_t> indexes(t.commands.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
    r.shuffle(indexes);
    std::string out;
    // The second test guards against a theme with fewer patterns than `count`: the group would
    // then just be shorter.
    for (int i = 0; i < count && i < static_cast<int>(indexes.size()); ++i) {
        // Written before each line but the first, so the text does not end in a newline.
        if (i) out += '\n';
        // Tidying has to come after rendering, because the spare blanks appear only once an empty
        // alternative has been chosen.
        out += single_spaced(render(t.commands[indexes[static_cast<std::size_t>(i)]], r));
    }
    return out;
}

}  // namespace make_lessons
