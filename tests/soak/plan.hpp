// What one case does, drawn from its seed: the installation and its faults, the environment, the
// command line and the keys, and the signals the soak sends.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kqtest::soak {

// fifo, link (to a regular file beside it, named as the entry with ".real" after it) and device
// (a link to /dev/zero or /dev/null) are drawn only for the files that may not be anything but
// regular files. The rest only for keyquill-coach's cases: outside, a link to a file of the user's
// outside the installation; setuid, a link to a setuid program of root's; endless, a link to
// /dev/urandom; loop, a link that leads to itself.
enum class fault { none, missing, empty, read_only, unreadable, directory, fifo, link, device, outside, setuid, endless, loop };

// The files that the program must refuse when they are not regular files.
extern const char* const regular_only[3];

const char* fault_name(fault f);

struct step {
    std::string bytes;
    double pause = 0;    // seconds to let pass, once the program waits for input, before sending
    bool ahead = false;  // typed ahead: sent at once after the step before it
    // Held until every run of the case that has such a step is ready to send it, then sent by
    // all at once: two records, or a record and a registration, meet in the same moment.
    bool together = false;
};

enum class where_kind { home, start_dir, nowhere };
// The program a run starts: keyquill, or its companion keyquill-coach (given with --coach).
enum class program_kind { keyquill, coach };
enum class home_kind { normal, long_path, unset };

// The kinds a seed with newer_case_bit draws: keyquill's `continue`, its first registration and
// its first start from an install, which lays the home out; the coach's merge, course and
// layout, import --code of a hostile tree, views over a planted cache, and writers as root in
// another user's installation or through a linked speed folder; and keyquill's daily routine
// (practice, continue, continue own, start) in the older kinds' world of faults.
enum class newer_kind { none, continued, first_start, installed_start, merge, course, code_import, cache, others_setup, linked_speed, routine };

// How the cache beside the log is laid out: as random bytes, as a whole one with bytes flipped
// or cut short, as another installation's, a whole one whose log was then edited in place (its
// size kept and its time put back), grew or was cut short, or a link to a whole one.
enum class cache_kind { none, planted, damaged, cut_short, foreign, edited_log, grown_log, shrunk_log, linked };

struct laid_file {
    std::string path;  // relative to the case's folder
    std::string bytes;
    // fifo: a FIFO; link: a link to bytes (its target, as written); directory: a folder.
    fault state = fault::none;
};

// A history record of a merge's source: the block it stands for.
struct merged_record {
    std::int64_t when = 0;
    std::int64_t keystrokes = 0;
    std::int32_t errors = 0;
    std::uint32_t seconds = 0;
};

// A tree of code (under the starting folder) for import --code: its files and hostile entries,
// whether it is a git work tree (and with which of git's traps), and whether it belongs to nobody.
struct code_tree {
    bool present = false;
    std::string secret;            // a word that only the files beyond the tree's links hold
    std::vector<laid_file> files;  // relative to the tree: what a repository commits
    // Put in place afterwards, over tracked files or beside them: links (to the secret's folder
    // "@OUTSIDE@", to /dev), FIFOs, a device node, a folder none may read.
    std::vector<laid_file> hostile;
    bool git = false;
    bool sparse_missing_tree = false;  // a sparse index whose tree object of a folder is gone
    int remote = 0;                    // which transport the partial clone's remote names
    bool others = false;               // chowned to nobody while root imports it
};

struct plan {
    std::uint64_t seed = 0;
    program_kind program = program_kind::keyquill;
    bool as_nobody = false;
    home_kind home = home_kind::normal;
    where_kind where = where_kind::home;
    bool partial_home_install = false;  // a keyQuill under HOME that the program must leave alone
    bool decoys = false;                // files named like the program's in the starting folder
    std::string term;                   // empty: TERM unset
    unsigned short rows = 24, cols = 80;
    bool empty_argv = false;
    std::vector<std::string> args;
    std::map<std::string, fault> faults;
    std::string conf, own, history, orig;
    std::string conf_kind = "shipped", own_kind = "shipped", history_kind = "shipped";
    fault orig_state = fault::missing;
    bool tmp_in_the_way = false;
    int lesson_kind = 0;  // 0 as built, 1 cut short, 2 with bytes above 127
    std::size_t lesson_cut = 0;
    std::vector<std::pair<std::size_t, unsigned char>> lesson_spoils;
    bool pipe_input = false;
    std::vector<step> steps;
    int mid_signal = 0;
    double mid_signal_at = 0;
    int end_signal = SIGTERM;
    bool end_with_eof = false;
    bool allow_y = true;

    // Hazards of the world around the program. Drawn from a stream of their own, after
    // everything above, so that a seed still draws the same files, words and keys as before.
    // A small file system mounted under speed/, or under the installation (where the own text
    // and its copy live), left with this many free pages; -1: none.
    int speed_free_pages = -1;
    int installation_free_pages = -1;
    std::string block_log;            // speed/blocks.tsv as laid out; empty: none
    bool block_log_present = false;
    std::vector<int> closed_descriptors;  // of 0, 1 and 2, closed when the program starts
    // SIGTSTP, then SIGCONT, while the key of this step is awaited; -1: never.
    int stop_before_step = -1;
    // Runs started at the same time on the same installation, each with a command line and keys
    // of its own; the rest of their plan is this one's.
    std::vector<plan> companions;
    double companion_delay = 0;  // seconds between the starts

    // What keyquill meets at a real terminal. Drawn from a stream of their own too.
    double hang_up_at = -1;     // the terminal is closed this many seconds in: SIGHUP, then EIO
    double resize_at = -1;      // the window gets a new size this many seconds in: SIGWINCH
    unsigned short resize_rows = 0, resize_cols = 0;
    // Keys are sent as soon as the program draws, without waiting for it to read: typed while a
    // line or the report is still being drawn.
    bool rush = false;
    bool speed_read_only = false;  // speed/ on a file system mounted read-only
    // speed/ or the installation on a file system with a block quota for the user, nearly used
    // up: writes beyond it fail with EDQUOT (only for a case run as nobody, since root passes).
    bool quota = false;
    // Errors that show only at the end: fsync, fdatasync, close and fclose of the files under
    // the installation fail with EIO after doing their work (an LD_PRELOAD shim).
    bool late_errors = false;

    // keyquill-coach's cases. The file import reads (import.txt in the starting folder) and
    // what it is; speed/blocks.tsv spoilt for the coach; an older copy my_own.txt.bak.
    std::string import_text;
    fault import_state = fault::missing;
    std::string log_kind;
    fault log_state = fault::none;
    bool bak_present = false;
    std::string bak;
    // With a long HOME: one of 42 to 50 characters, short enough to look right and too long for
    // keyquill, which cuts its installation folder's path at 50.
    bool home_near_limit = false;

    // The newer kinds of case (newer_cases.cpp), drawn only for a seed with newer_case_bit set.
    newer_kind newer = newer_kind::none;
    // speed/positions.txt as laid out, and what it is; valid: it reads as the writer writes it,
    // so that `continue` without a word goes on with the own text when positions_latest_own says
    // it came last, else with positions_last (0: none named).
    std::string positions;
    fault positions_state = fault::missing;
    bool positions_valid = false;
    int positions_last = 0;
    bool positions_latest_own = false;
    // speed/practice.txt, the coach's latest text that `keyquill practice` types, as laid out; what
    // stands there (device: a device node when the soak may make one); and a word for its kind.
    std::string practice_text;
    fault practice_state = fault::missing;
    std::string practice_kind;
    // coach.conf in the installation, and what it is.
    std::string coach_conf;
    fault coach_conf_state = fault::missing;
    // Files laid out in the case's folder besides the installation (merge's sources, a code
    // tree's files), by their path relative to the case's folder.
    std::vector<laid_file> extra_files;
    // What the merge's sources hold, for the checks: the blocks a merge that ends well must have
    // brought in; whether a source must make it fail (a FIFO, a device, a link, a missing file);
    // and, when every source is a copy of the installation's own files or the installation
    // itself, how many blocks of the copies it must call already present.
    std::vector<std::string> merged_rows;  // rows of the sources that read, line end left off
    std::vector<merged_record> merged_records;
    bool merge_must_fail = false;
    bool echo_only = false;
    std::size_t echo_present = 0;
    // A tree of code for import --code, and the case's secret: planted outside the tree where
    // only a link leads, it must never reach the practice text.
    code_tree tree;
    // speed/blocks.cache laid out as this kind says (cache_kind), after a coach built it whole.
    cache_kind cache = cache_kind::none;
    // The installation's speed folder is a link to a folder of the same files outside it.
    bool speed_linked = false;
    // Run as root in an installation (and HOME) that belongs to nobody.
    bool others_installation = false;
    // keyquill as an install leaves it, its image beside it, in a HOME that holds no
    // installation yet: its first start lays one out.
    bool installed = false;
    // Runs started one after the other once every run above has ended, on the same installation:
    // the next writer after a killed one, or the same view again once the cache is gone.
    std::vector<plan> after;
    bool compare_after = false;  // the run after must print what the case's own run printed
};

// Set by the soak's options before any plan is made: keyquill-coach's cases are drawn only when
// the soak has the coach, and setup lays out from this image.
extern bool coach_cases;
extern std::string coach_image;

// Adds keyquill-coach's cases and their hazards to a drawn plan (coach_cases.cpp).
void draw_coach(plan& p);
// Adds the hazards of a real terminal and of file systems that refuse late (hazards.cpp).
void draw_life(plan& p);
// The coach's subcommand of a run; empty for keyquill's runs.
std::string coach_command(const plan& p);
// A coach run that may replace the own text.
bool coach_writer(const plan& p);

// The keys of a plan as they go in: without 'y' when no yes may be given, never the terminal's
// stop key.
void tidy_steps(plan& p);

// A byte below 32 or 127: a user name with one is refused.
bool has_control_byte(const std::string& text);

// Adds the hazards of the world around the program to a drawn plan (hazards.cpp).
void draw_hazards(plan& p);

// The fault of an installation entry, fault::none when it has none.
fault fault_of(const plan& p, const std::string& name);

// The seed of case number index of a run. A share of the cases are of the newer kinds: their
// seeds carry newer_case_bit, and a seed without it draws the case it always drew.
constexpr std::uint64_t newer_case_bit = 1ull << 63;
std::uint64_t case_seed(std::uint64_t run_seed, std::uint64_t index);

// Turns a drawn plan into one of the newer kinds (newer_cases.cpp).
void draw_newer(plan& p);

// Needs the installation image loaded: the shipped files are part of what a case may hold.
plan make_plan(std::uint64_t seed);

// A word for a newer kind, for --stats and the case's line.
const char* newer_name(newer_kind k);

// One line that says what the case is, for the report of a failing one.
std::string describe(const plan& p);

}  // namespace kqtest::soak
