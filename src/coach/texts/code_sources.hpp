#pragma once
// Which files of a typist's code the code import reads, and in which language each is written.
//
// A folder inside a git work tree gives the files git tracks below it, read from the
// repository's index with nothing run (git_index.hpp); any other folder, or one whose index is
// not understood, is walked. Either way a file is left out when it lies in a hidden folder or one
// of vendored or built code (vendor, node_modules, third_party, build, target, dist, ...), when
// its name is hidden, or when its language is not one the import knows by its extension (or,
// without one, by its #! line). A path named by the user is followed, since the user chose it,
// and a file named so is read whatever its name; below a named folder no link is followed at any
// part of a path, in the walk or when a file is read, so nothing outside the folder is ever
// opened. Reading a file leaves it out too when it is larger than the limit, holds a NUL byte in
// its first few KB (a binary) or says it was generated.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keyquill::coach {

// How a language writes its comments and strings, as far as telling comment lines from code
// and identifiers from the text of strings needs.
struct language {
    const char* name;
    const char* line_comment;         // nullptr: none
    const char* other_line_comment;   // a second way, as PHP's #
    const char* block_open;           // nullptr: none
    const char* block_close;
    bool triple_quotes;               // Python's strings and docstrings
    bool backquote_strings;           // strings in `...` that may span lines (JavaScript, Go)
    bool quotes_span_lines;           // '...' and "..." may span lines (shell)
    bool comment_at_word_start;       // the line comment starts only a word (shell's #)
};

// The language of a file by its name, nullptr when the import does not know it.
const language* language_of_name(std::string_view name);
// The language a #! line names (sh, bash, python3, node, ...), nullptr when none.
const language* language_of_interpreter(std::string_view first_line);
// For a file named by hand whose language is unknown: lines, but no comments or strings.
const language& plain_language();

struct code_limits {
    std::size_t largest_file = std::size_t{1} << 20;  // bytes; larger ones are mostly generated
    std::size_t most_files = 100000;
};

// A folder named by the user, held open while its files are read, so that each of them is
// opened below this very folder.
class code_folder {
public:
    explicit code_folder(int fd) : fd_(fd) {}
    ~code_folder();
    code_folder(const code_folder&) = delete;
    code_folder& operator=(const code_folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct code_file {
    std::string path;
    const language* lang = nullptr;  // nullptr until the file is read and its #! line seen
    bool named = false;              // named by the user: links followed, any name taken
    std::shared_ptr<const code_folder> folder;  // the named folder it was found in, if any
    std::size_t below = 0;                      // where in path the part below that folder starts
};

struct code_listing {
    std::vector<code_file> files;
    bool past_limit = false;  // more files than the limit: the first ones are taken
};

// Called now and then while the listing grows, with the number of files so far.
using listing_progress = std::function<void(std::size_t files)>;

// Lists the files of the paths, in their order, each folder's files in the order of their names.
// Throws coach_error (status 1) for a path that cannot be read.
code_listing list_code_files(const std::vector<std::string>& paths, const code_limits& limits,
                             const listing_progress& progress);

// Whether a folder of this name holds vendored or built code, or is hidden.
bool is_left_out_folder(std::string_view name);

// What reading a file found. A link met on the way and what is no regular file (a folder git
// lists for a submodule, a FIFO) are passed by.
enum class file_verdict { code, unreadable, too_large, binary, generated, unknown_language, passed_by };

// Reads the file into bytes (reused between calls) and finds its language when the listing left
// it open. A file found in a named folder is opened below it with no link on its way; a file
// named by hand is followed. Anything but a regular file is passed by.
file_verdict read_code_file(code_file& file, const code_limits& limits, std::string& bytes);

// Opens the file at path below the folder for reading, or fails with errno as open does: ELOOP
// when a part of the path is a link, EXDEV when it would leave the folder. It never blocks on a
// FIFO nor takes a terminal. openat2 resolves it where the kernel has it, else a walk does.
int open_beneath(int folder, const char* path);
// The walk: each folder of the path opened without following a link, then the file.
int open_beneath_by_walk(int folder, const char* path);

}  // namespace keyquill::coach
