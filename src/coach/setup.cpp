#include "src/coach/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "keyquill/home_files.hpp"
#include "src/platform/failure.hpp"

namespace keyquill::coach {

namespace {

// keyquill reads no more of HOME than this when it looks for its folder.
constexpr std::size_t home_path_limit = 50;

std::string reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file the user has, even a dangling link, counts as there: it is theirs to mend.
bool is_present(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The folder's missing pieces are made one by one, so a file where a folder belongs is named.
void make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) throw setup_error(reason(folder, errno));
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw setup_error(folder + ": not a folder");
        if (slash == std::string::npos) return;
    }
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw setup_error(reason(path, errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Writes the bytes to a new temporary file beside `path` and returns its name.
std::string write_temporary(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string stem = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".setup-" +
                             std::to_string(getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = stem + std::to_string(attempt);
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            throw setup_error(reason(path, errno));
        }
        std::size_t done = 0;
        int error = 0;
        while (done < bytes.size() && error == 0) {
            const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno != EINTR) error = errno;
            if (wrote > 0) done += static_cast<std::size_t>(wrote);
        }
        // The rename must not make a name point at a file whose bytes are still only in memory.
        if (error == 0 && fsync(fd) != 0) error = errno;
        if (close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            unlink(temporary.c_str());
            throw setup_error(reason(path, error));
        }
        return temporary;
    }
}

// The program's file replaces whatever is there in one step.
void replace_file(const std::string& path, const std::string& bytes) {
    const std::string temporary = write_temporary(path, bytes);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw setup_error(reason(path, error));
    }
}

// A link, unlike a rename, fails when the name exists: a file the user made while setup ran
// stays theirs. Returns false when that happened.
bool create_file(const std::string& path, const std::string& bytes) {
    const std::string temporary = write_temporary(path, bytes);
    const int error = link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    unlink(temporary.c_str());
    if (error == EEXIST) return false;
    if (error != 0) throw setup_error(reason(path, error));
    return true;
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string running_binary() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// Every word is padded to nine characters, the length of "refreshed", so that the paths after it
// line up.
const char* action_word(setup_action action) {
    switch (action) {
        case setup_action::installed: return "new      ";
        case setup_action::refreshed: return "refreshed";
        case setup_action::kept: return "kept     ";
    }
    return "";
}

}  // namespace

std::string find_image(const std::string& from, const std::string& binary) {
    auto missing_file = [](const std::string& folder) -> const char* {
        for (const home_file& file : home_files)
            if (!is_regular_file(folder + "/" + file.path)) return file.path;
        return nullptr;
    };
    if (!from.empty()) {
        if (const char* missing = missing_file(from))
            throw setup_error(from + " is not a keyquill installation image: " + missing + " is missing");
        return from;
    }
    const std::string folder = parent_of(binary);
    const std::string candidates[] = {folder + "/" + image_from_binary, folder + "/image"};
    // The binary's folder is already free of links, so "bin/.." can be read as the prefix.
    for (const std::string& candidate : candidates)
        if (!binary.empty() && !missing_file(candidate))
            return std::filesystem::path(candidate).lexically_normal().string();
    throw setup_error("no installation image in " + candidates[0] + " or " + candidates[1] +
                      ": give its folder with --from DIR");
}

std::string home_installation(const char* home) {
    if (!home || !*home) throw setup_error("HOME is not set: give the folder with --dir DIR");
    if (std::strlen(home) > home_path_limit)
        throw setup_error("HOME is longer than 50 characters, so keyquill cannot find $HOME/keyQuill: "
                          "give the folder with --dir DIR and start keyquill from inside it");
    return std::string(home) + "/keyQuill";
}

std::vector<setup_step> lay_out_home(const std::string& image, const std::string& dir) {
    std::vector<setup_step> steps;
    for (const home_file& file : home_files) {
        const std::string target = dir + "/" + file.path;
        make_folders(parent_of(target));
        if (file.whose == owner::user && is_present(target)) {
            steps.push_back({file.path, setup_action::kept});
            continue;
        }
        const std::string bytes = read_whole(image + "/" + file.path);
        if (file.whose == owner::program) {
            const bool was_there = is_present(target);
            replace_file(target, bytes);
            steps.push_back({file.path, was_there ? setup_action::refreshed : setup_action::installed});
        } else {
            steps.push_back({file.path, create_file(target, bytes) ? setup_action::installed : setup_action::kept});
        }
    }
    return steps;
}

void add_setup_command(CLI::App& app, const common_options& common) {
    CLI::App* setup = app.add_subcommand(
        "setup", "Lay out $HOME/keyQuill from the installed image, keeping your own files");
    struct options {
        std::string from;
    };
    auto chosen = std::make_shared<options>();
    setup->add_option("--from", chosen->from, "the installation image (default: found beside the binary)")
        ->type_name("DIR");
    setup->callback([chosen, &common] {
        try {
            const std::string image = find_image(chosen->from, running_binary());
            // A HOME too long for keyquill to find its folder is refused before anything is laid
            // out where keyquill would never look.
            if (common.dir.empty()) home_installation(std::getenv("HOME"));
            const std::string dir = installation_path(common);
            std::printf("Setting up %s from %s\n", dir.c_str(), image.c_str());
            bool new_history = false;
            for (const setup_step& step : lay_out_home(image, dir)) {
                std::printf("  %s  %s\n", action_word(step.action), step.path.c_str());
                if (step.action == setup_action::installed && step.path == "speed/user_speed.info")
                    new_history = true;
            }
            if (new_history) std::printf("Next: keyquill mkuser NAME registers you, then keyquill starts a lesson.\n");
        } catch (const setup_error& error) {
            fail(("keyquill-coach setup: " + std::string(error.what())).c_str(), 1);
        }
    });
}

}  // namespace keyquill::coach
