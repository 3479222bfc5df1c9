#include "src/coach/texts/own_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/texts/coach_texts.hpp"
#include "src/platform/sha256.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

namespace {

// Reads the open file from its start, handing each piece to use; 0 or the errno.
template <typename Use>
int read_from_start(int fd, Use use) {
    static char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        use(std::string_view(buffer, static_cast<std::size_t>(got)));
        at += got;
    }
}

std::string digest_of(int fd, int& error) {
    sha256 hash;
    error = read_from_start(fd, [&hash](std::string_view bytes) { hash.update(bytes); });
    return hash.hex_digest();
}

bool written_by_the_coach(const std::string& dir, int fd) {
    const std::vector<std::string> texts = read_coach_texts(dir);
    if (texts.empty()) return false;
    int error = 0;
    const std::string digest = digest_of(fd, error);
    return error == 0 && std::find(texts.begin(), texts.end(), digest) != texts.end();
}

// The copy that was there before, held by a second, hidden name until the new text is in place:
// a replacement that fails at its very last step (a text that may not be renamed over, a folder
// gone read-only) then puts it back, so that the copy never changes unless the text does.
class earlier_copy {
public:
    explicit earlier_copy(const std::string& bak) : bak_(bak) {
        struct stat st {};
        if (stat_no_link(bak, st) != 0) {
            absent_ = errno == ENOENT;
            return;
        }
        if (S_ISREG(st.st_mode)) held_ = std::make_unique<hidden_name>(bak);
    }
    // Puts the earlier copy back in place (the hidden name then has nothing left to remove), or
    // takes the new copy away again where there was none.
    void restore() {
        if (absent_) ::unlink(bak_.c_str());
        if (held_ && held_->ok()) held_->restore();
    }

private:
    std::string bak_;
    std::unique_ptr<hidden_name> held_;  // removes the hidden name when done with
    bool absent_ = false;
};

// Copies the open file to path.bak; 0 or the errno of the first failure.
int keep_copy(int source, const std::string& path, const struct stat& old) {
    replacement copy(backup_name(path));
    if (!copy.ok()) return copy.error();
    const int error = read_from_start(source, [&copy](std::string_view bytes) { copy.out().write(bytes); });
    if (error != 0) return error;
    return copy.commit(old.st_mode, &old);
}

[[noreturn]] void refuse(const std::string& message) { throw coach_error(message, 1); }

}  // namespace

replaced replace_user_file(const std::string& path, const file_producer& produce, text_kind kind) {
    const std::string dir = folder_of(path);
    struct stat old {};
    const owned_fd current(open_regular_no_link(path.c_str(), O_RDONLY));
    if (current.get() == not_a_regular_file)
        refuse(path + " is not a regular file (a link, a FIFO, a device or a folder); nothing was replaced");
    if (current.get() < 0 && errno != ENOENT)
        refuse("Cannot read " + path + " to keep a copy of it: " + std::strerror(errno) + "; nothing was replaced");
    if (current.get() >= 0 && fstat(current.get(), &old) != 0)
        refuse("Cannot read " + path + " to keep a copy of it: " + std::strerror(errno) + "; nothing was replaced");
    const bool had_file = current.get() >= 0;
    // A text made afresh by root in a user's installation is that user's, as the rest of the
    // folder is; the commit hands it over only inside a folder of that same owner's.
    struct stat folder_facts {};
    const struct stat* owner = had_file ? &old : (stat(dir.c_str(), &folder_facts) == 0 ? &folder_facts : nullptr);
    auto cannot_write = [&path](int error) {
        refuse("Cannot write a new " + path + ": " + std::strerror(error) + "; the text there is unchanged");
    };

    replacement fresh(path);
    if (!fresh.ok()) cannot_write(fresh.error());
    produce(fresh.out());
    if (fresh.sync() != 0) cannot_write(fresh.error());

    if (kind == text_kind::coach) {
        int error = 0;
        const std::string digest = digest_of(fresh.fd(), error);
        if (error != 0) cannot_note_text(dir, error);
        remember_coach_text(dir, digest, owner);
    }
    const bool copy = had_file && old.st_size > 0 && !written_by_the_coach(dir, current.get());
    std::unique_ptr<earlier_copy> earlier;
    if (copy) {
        earlier = std::make_unique<earlier_copy>(backup_name(path));
        const int error = keep_copy(current.get(), path, old);
        if (error != 0)
            refuse("Cannot keep a copy of " + path + " as " + backup_name(path) + ": " + std::strerror(error) +
                   "; nothing was replaced");
    }
    const int error = fresh.commit(had_file ? old.st_mode : new_file_mode(), owner);
    if (error != 0) {
        if (earlier) earlier->restore();
        cannot_write(error);
    }
    return {copy};
}

}  // namespace keyquill::coach
