/*
 * Keeps a bounded list of text digests in one file under the installation folder. Reading turns
 * the file into the well-formed digests it holds, in file order. Adding a digest reads that list,
 * moves or appends the digest to its end, trims the front and writes the whole list anew through a
 * replacement, so order in the file stands for age. Failures to write end in one shared
 * coach_error.
 */
#include "src/coach/texts/coach_texts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/coach/base/coach_error.hpp"

#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill::coach {

namespace {

constexpr std::size_t digest_size = 64;
constexpr std::size_t line_size = digest_size + 1;
// A damaged record may be any size: no more than a full one is ever read.
constexpr std::size_t largest_record = remembered_texts * line_size;

bool is_digest(const std::string& line) {
    return line.size() == digest_size &&
           std::all_of(line.begin(), line.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string coach_texts_path(const std::string& dir) { return dir + "/speed/coach_texts"; }

std::vector<std::string> read_coach_texts(const std::string& dir) {
    std::vector<std::string> digests;
    const std::string bytes = read_small_file(coach_texts_path(dir).c_str(), largest_record);
    // A last line without its end was cut short and is not trusted.
    for (std::size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = bytes.substr(at, end - at);
        // A malformed line is dropped here, and so vanishes from the file at the next rewrite.
        if (is_digest(line)) digests.push_back(std::move(line));
    }
    return digests;
}

void cannot_note_text(const std::string& dir, int error) {
    throw coach_error("Cannot note the new text in " + coach_texts_path(dir) + ": " + std::strerror(error) +
                          "; nothing was replaced",
                      1);
}

void remember_coach_text(const std::string& dir, const std::string& digest, const struct stat* owner) {
    std::vector<std::string> digests = read_coach_texts(dir);
    // A digest already listed moves to the end, so it appears once and counts as the newest when
    // trimming.
    digests.erase(std::remove(digests.begin(), digests.end(), digest), digests.end());
    digests.push_back(digest);
    // With 1001 digests this is 1, so only the oldest is left out; up to 1000 it stays 0.
    const std::size_t from = digests.size() > remembered_texts ? digests.size() - remembered_texts : 0;
    std::string bytes;
    bytes.reserve((digests.size() - from) * line_size);
    for (std::size_t i = from; i < digests.size(); ++i) bytes += digests[i] + "\n";
    replacement record(coach_texts_path(dir));
    // cannot_note_text throws, so nothing below runs without an open replacement.
    if (!record.ok()) cannot_note_text(dir, record.error());
    record.out().write(bytes);
    if (const int error = record.commit(new_file_mode(), owner)) cannot_note_text(dir, error);
}

}  // namespace keyquill::coach
