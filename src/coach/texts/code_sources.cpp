#include "src/coach/texts/code_sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/texts/git_index.hpp"

namespace keyquill::coach {

namespace {

//                name          line  other  block open/close  '''    `     quotes  word
const language c_lang{"C", "//", nullptr, "/*", "*/", false, false, false, false};
const language cpp_lang{"C++", "//", nullptr, "/*", "*/", false, false, false, false};
const language java_lang{"Java", "//", nullptr, "/*", "*/", false, false, false, false};
const language csharp_lang{"C#", "//", nullptr, "/*", "*/", false, false, false, false};
const language go_lang{"Go", "//", nullptr, "/*", "*/", false, true, false, false};
const language rust_lang{"Rust", "//", nullptr, "/*", "*/", false, false, false, false};
const language javascript_lang{"JavaScript", "//", nullptr, "/*", "*/", false, true, false, false};
const language typescript_lang{"TypeScript", "//", nullptr, "/*", "*/", false, true, false, false};
const language kotlin_lang{"Kotlin", "//", nullptr, "/*", "*/", true, false, false, false};
const language swift_lang{"Swift", "//", nullptr, "/*", "*/", true, false, false, false};
const language scala_lang{"Scala", "//", nullptr, "/*", "*/", true, false, false, false};
const language dart_lang{"Dart", "//", nullptr, "/*", "*/", true, false, false, false};
const language groovy_lang{"Groovy", "//", nullptr, "/*", "*/", true, false, false, false};
const language php_lang{"PHP", "//", "#", "/*", "*/", false, false, false, false};
const language zig_lang{"Zig", "//", nullptr, nullptr, nullptr, false, false, false, false};
const language python_lang{"Python", "#", nullptr, nullptr, nullptr, true, false, false, false};
const language shell_lang{"shell", "#", nullptr, nullptr, nullptr, false, false, true, true};
const language perl_lang{"Perl", "#", nullptr, nullptr, nullptr, false, false, true, true};
const language ruby_lang{"Ruby", "#", nullptr, nullptr, nullptr, false, false, false, false};
const language r_lang{"R", "#", nullptr, nullptr, nullptr, false, false, false, false};
const language julia_lang{"Julia", "#", nullptr, "#=", "=#", true, false, false, false};
const language elixir_lang{"Elixir", "#", nullptr, nullptr, nullptr, true, false, false, false};
const language lua_lang{"Lua", "--", nullptr, "--[[", "]]", false, false, false, false};
const language sql_lang{"SQL", "--", nullptr, "/*", "*/", false, false, false, false};
const language haskell_lang{"Haskell", "--", nullptr, "{-", "-}", false, false, false, false};
const language erlang_lang{"Erlang", "%", nullptr, nullptr, nullptr, false, false, false, false};
const language lisp_lang{"Lisp", ";", nullptr, nullptr, nullptr, false, false, false, false};
const language clojure_lang{"Clojure", ";", nullptr, nullptr, nullptr, false, false, false, false};
const language cmake_lang{"CMake", "#", nullptr, nullptr, nullptr, false, false, false, false};
const language make_lang{"Make", "#", nullptr, nullptr, nullptr, false, false, false, true};
const language plain_lang{"other", nullptr, nullptr, nullptr, nullptr, false, false, false, false};

struct extension_row {
    std::string_view extension;
    const language* lang;
};

const extension_row extensions[] = {
    {"c", &c_lang},         {"h", &c_lang},          {"cc", &cpp_lang},         {"cpp", &cpp_lang},
    {"cxx", &cpp_lang},     {"c++", &cpp_lang},      {"hh", &cpp_lang},         {"hpp", &cpp_lang},
    {"hxx", &cpp_lang},     {"h++", &cpp_lang},      {"ipp", &cpp_lang},        {"tpp", &cpp_lang},
    {"inl", &cpp_lang},     {"java", &java_lang},    {"cs", &csharp_lang},      {"go", &go_lang},
    {"rs", &rust_lang},     {"js", &javascript_lang}, {"mjs", &javascript_lang}, {"cjs", &javascript_lang},
    {"jsx", &javascript_lang}, {"ts", &typescript_lang}, {"tsx", &typescript_lang}, {"mts", &typescript_lang},
    {"cts", &typescript_lang}, {"kt", &kotlin_lang}, {"kts", &kotlin_lang},     {"swift", &swift_lang},
    {"scala", &scala_lang}, {"dart", &dart_lang},    {"groovy", &groovy_lang},  {"gradle", &groovy_lang},
    {"php", &php_lang},     {"zig", &zig_lang},      {"py", &python_lang},      {"pyw", &python_lang},
    {"pyi", &python_lang},  {"sh", &shell_lang},     {"bash", &shell_lang},     {"zsh", &shell_lang},
    {"ksh", &shell_lang},   {"bats", &shell_lang},   {"pl", &perl_lang},        {"pm", &perl_lang},
    {"rb", &ruby_lang},     {"rake", &ruby_lang},    {"r", &r_lang},            {"R", &r_lang},
    {"jl", &julia_lang},    {"ex", &elixir_lang},    {"exs", &elixir_lang},     {"lua", &lua_lang},
    {"sql", &sql_lang},     {"hs", &haskell_lang},   {"erl", &erlang_lang},     {"hrl", &erlang_lang},
    {"el", &lisp_lang},     {"lisp", &lisp_lang},    {"cl", &lisp_lang},        {"scm", &lisp_lang},
    {"rkt", &lisp_lang},    {"clj", &clojure_lang},  {"cljs", &clojure_lang},   {"cljc", &clojure_lang},
    {"cmake", &cmake_lang}, {"mk", &make_lang},      {"mak", &make_lang},
};

const extension_row whole_names[] = {
    {"CMakeLists.txt", &cmake_lang}, {"Makefile", &make_lang}, {"makefile", &make_lang},
    {"GNUmakefile", &make_lang},     {"Rakefile", &ruby_lang}, {"Gemfile", &ruby_lang},
};

const extension_row interpreters[] = {
    {"sh", &shell_lang},      {"bash", &shell_lang},    {"dash", &shell_lang},   {"zsh", &shell_lang},
    {"ksh", &shell_lang},     {"python", &python_lang}, {"perl", &perl_lang},    {"ruby", &ruby_lang},
    {"node", &javascript_lang}, {"lua", &lua_lang},     {"Rscript", &r_lang},    {"julia", &julia_lang},
    {"elixir", &elixir_lang}, {"make", &make_lang},
};

// Code a project carries but did not write, and what a build made of it.
constexpr std::string_view left_out_folders[] = {
    "vendor",        "node_modules", "third_party", "third-party", "thirdparty",   "3rdparty",
    "external",      "extern",       "bower_components", "jspm_packages", "Pods", "Carthage",
    "site-packages", "dist-packages", "venv",       "__pycache__", "build",        "_build",
    "target",        "dist",         "out",         "obj",         "CMakeFiles",   "autom4te.cache",
};

// Deeper than any project nests its folders; a loop of bind mounts stops here.
constexpr int deepest_folder = 64;

// A binary holds a NUL byte early; text never does.
constexpr std::size_t binary_probe = 8192;

// The markers that tools put near the top of what they write, read for this long.
constexpr std::size_t generated_probe = 1024;
constexpr std::string_view generated_markers[] = {
    "DO NOT EDIT", "@generated", "Code generated", "Autogenerated", "auto-generated",
    "Auto-generated", "automatically generated", "Automatically generated"};

// How a file below a named folder is opened: never blocking on a FIFO, never taking a terminal.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool is_hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a name may be code: a known language, or no extension, when a #! line may tell.
bool may_be_code(std::string_view name, const language*& lang) {
    lang = language_of_name(name);
    return lang != nullptr || name.find('.') == std::string_view::npos;
}

class lister {
public:
    lister(const code_limits& limits, const listing_progress& progress, code_listing& listing)
        : limits_(limits), progress_(progress), listing_(listing) {}

    void named_path(std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat status;
        if (stat(path.c_str(), &status) != 0)
            throw coach_error("Cannot read " + path + ": " + std::strerror(errno), 1);
        if (S_ISREG(status.st_mode)) {
            code_file file{path, language_of_name(base_name(path)), true, nullptr, 0};
            add(std::move(file));
        } else if (S_ISDIR(status.st_mode)) {
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) throw coach_error("Cannot read " + path + ": " + std::strerror(errno), 1);
            const auto folder = std::make_shared<const code_folder>(fd);
            if (!tracked_files(path, folder)) walk(path, 0, folder, path.size() + 1);
        } else {
            throw coach_error("Cannot read " + path + ": not a file or a folder", 1);
        }
    }

private:
    bool full() {
        if (listing_.files.size() < limits_.most_files) return false;
        listing_.past_limit = true;
        return true;
    }

    void add(code_file file) {
        if (full()) return;
        listing_.files.push_back(std::move(file));
        if (progress_ && listing_.files.size() % 256 == 0) progress_(listing_.files.size());
    }

    void walk(const std::string& folder, int depth, const std::shared_ptr<const code_folder>& named,
              std::size_t below) {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) return;  // a folder below the named one that cannot be read is passed by
        std::vector<std::pair<std::string, unsigned char>> entries;
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (is_hidden(name)) continue;  // . and .. with them
            entries.emplace_back(name, entry->d_type);
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end());
        for (auto& [name, type] : entries) {
            if (full()) return;
            const std::string path = folder + "/" + name;
            if (type == DT_UNKNOWN) {
                struct stat status;
                if (lstat(path.c_str(), &status) != 0) continue;
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                if (!is_left_out_folder(name) && depth < deepest_folder) walk(path, depth + 1, named, below);
            } else if (type == DT_REG) {
                const language* lang = nullptr;
                if (may_be_code(name, lang)) add({path, lang, false, named, below});
            }
        }
    }

    // The files git tracks below the folder, in the index's order: false when the folder is not
    // in a work tree, its index is not understood, or it tracks nothing there.
    bool tracked_files(const std::string& folder, const std::shared_ptr<const code_folder>& named) {
        const std::string prefix = folder == "/" ? folder : folder + "/";
        // Held until the index proves whole, since a damaged one leaves the folder to the walk.
        std::vector<code_file> files;
        const bool tracked = list_tracked_files(folder, [&](std::string_view name) {
            if (files.size() > limits_.most_files) return;  // one more than fits tells the limit
            // Each folder on the way is looked at as the walk would; git writes no empty one.
            bool left_out = false;
            for (std::size_t start = 0, slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1)
                left_out = left_out || slash == start || is_left_out_folder(name.substr(start, slash - start));
            const std::string_view file_name = base_name(name);
            const language* lang = nullptr;
            if (left_out || is_hidden(file_name) || file_name.empty() || !may_be_code(file_name, lang)) return;
            files.push_back({prefix + std::string(name), lang, false, named, prefix.size()});
        });
        if (!tracked) return false;
        for (code_file& file : files) {
            if (full()) break;
            add(std::move(file));
        }
        return true;
    }

    const code_limits& limits_;
    const listing_progress& progress_;
    code_listing& listing_;
};

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

const language* language_of_name(std::string_view name) {
    for (const extension_row& row : whole_names)
        if (name == row.extension) return row.lang;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return nullptr;
    const std::string_view extension = name.substr(dot + 1);
    for (const extension_row& row : extensions)
        if (extension == row.extension) return row.lang;
    return nullptr;
}

const language* language_of_interpreter(std::string_view first_line) {
    if (first_line.substr(0, 2) != "#!") return nullptr;
    std::string_view rest = first_line.substr(2);
    const auto next_word = [&rest]() {
        const std::size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::string_view();
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(" \t\r"), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        return word;
    };
    std::string_view program = base_name(next_word());
    // /usr/bin/env names the interpreter after its options.
    if (program == "env")
        do program = next_word();
        while (!program.empty() && program[0] == '-');
    // python3, python3.11, perl5
    const std::size_t version = program.find_first_of("0123456789.");
    const std::string_view bare = program.substr(0, version);
    for (const extension_row& row : interpreters)
        if (bare == row.extension) return row.lang;
    return nullptr;
}

const language& plain_language() { return plain_lang; }

bool is_left_out_folder(std::string_view name) {
    if (is_hidden(name) || name.rfind("cmake-build-", 0) == 0) return true;
    return std::find(std::begin(left_out_folders), std::end(left_out_folders), name) != std::end(left_out_folders);
}

code_listing list_code_files(const std::vector<std::string>& paths, const code_limits& limits,
                             const listing_progress& progress) {
    code_listing listing;
    lister walk(limits, progress, listing);
    for (const std::string& path : paths) walk.named_path(path);
    return listing;
}

code_folder::~code_folder() {
    if (fd_ >= 0) close(fd_);
}

int open_beneath_by_walk(int folder, const char* path) {
    std::string_view rest = path;
    // Absolute, the path would not be below the folder at all.
    if (!rest.empty() && rest[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    // The folders open on the way down, so that ".." goes back up as far as the folder and no
    // further; none of them is a link, so going up is going back.
    std::vector<int> down;
    const auto at = [&down, folder] { return down.empty() ? folder : down.back(); };
    const auto close_down = [&down] {
        for (const int fd : down) close(fd);
    };
    const auto stop_with = [&close_down](int error) {
        close_down();
        errno = error;
        return -1;
    };
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string part(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            if (part == "..") return stop_with(EXDEV);
            const int fd = openat(at(), part.empty() ? "." : part.c_str(), read_flags | O_NOFOLLOW);
            if (fd < 0) return stop_with(errno);
            close_down();
            return fd;
        }
        rest.remove_prefix(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (down.empty()) return stop_with(EXDEV);
            close(down.back());
            down.pop_back();
            continue;
        }
        // O_PATH looks at a folder without needing to read it, as resolving a path does.
        const int next = openat(at(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return stop_with(errno);
        down.push_back(next);
        struct stat status;
        if (fstat(next, &status) != 0) return stop_with(errno);
        if (S_ISLNK(status.st_mode)) return stop_with(ELOOP);
        if (!S_ISDIR(status.st_mode)) return stop_with(ENOTDIR);
    }
}

int open_beneath(int folder, const char* path) {
    // Learnt once: a kernel before 5.6, or a seccomp filter that does not know the call.
    static bool kernel_resolves = true;
    if (kernel_resolves) {
        open_how how{};
        how.flags = read_flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // A rename anywhere on the machine while ".." is resolved makes the kernel answer EAGAIN
        // rather than risk an escape: asked again it resolves; the walk answers if it keeps on.
        long fd = -1;
        for (int tries = 0; tries < 16; ++tries) {
            fd = syscall(SYS_openat2, folder, path, &how, sizeof how);
            if (fd >= 0 || errno != EAGAIN) break;
        }
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != ENOSYS && errno != EPERM) return -1;
        if (errno != EAGAIN) kernel_resolves = false;
    }
    return open_beneath_by_walk(folder, path);
}

file_verdict read_code_file(code_file& file, const code_limits& limits, std::string& bytes) {
    bytes.clear();
    const int fd = file.folder ? open_beneath(file.folder->fd(), file.path.c_str() + file.below)
                               : open(file.path.c_str(), read_flags | (file.named ? 0 : O_NOFOLLOW));
    // A link on the way, a path that would leave the folder, a file gone since it was listed.
    if (fd < 0)
        return errno == ELOOP || errno == ENOENT || errno == ENOTDIR || errno == EXDEV ? file_verdict::passed_by
                                                                                      : file_verdict::unreadable;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return file_verdict::unreadable;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return file_verdict::passed_by;
    }
    if (static_cast<unsigned long long>(status.st_size) > limits.largest_file) {
        close(fd);
        return file_verdict::too_large;
    }
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // Grown while it was read.
            if (bytes.size() > limits.largest_file) break;
            bytes.resize(std::min(bytes.size() * 2, limits.largest_file + 1));
        }
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return file_verdict::unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got > limits.largest_file) return file_verdict::too_large;
    bytes.resize(got);

    const std::string_view text = bytes;
    // A file without an extension is code only by its #! line; one the user named is taken.
    if (file.lang == nullptr) {
        file.lang = language_of_interpreter(text.substr(0, text.find('\n')));
        if (file.lang == nullptr && file.named) file.lang = &plain_lang;
        if (file.lang == nullptr) return file_verdict::unknown_language;
    }
    if (holds(text.substr(0, binary_probe), std::string_view("\0", 1))) return file_verdict::binary;
    const std::string_view top = text.substr(0, generated_probe);
    for (std::string_view marker : generated_markers)
        if (holds(top, marker)) return file_verdict::generated;
    // Minified scripts are one line long and a tool's work.
    const std::string_view name = base_name(file.path);
    if (holds(name, ".min.")) return file_verdict::generated;
    return file_verdict::code;
}

}  // namespace keyquill::coach
