#pragma once
// speed/coach_texts: the texts the coach itself wrote as my_own.txt, so that replacing one of
// them keeps no copy and my_own.txt.bak goes on holding the last text the user gave.
//
//   one line per text, oldest first: the SHA-256 of its bytes in 64 lower-case hexadecimal
//   digits and a line end; nothing else.
//
// At most remembered_texts lines are kept (the newest); a line of any other form is skipped as
// damaged, and a missing, unreadable or damaged record only means a copy too many is kept.
#include <cstddef>
#include <string>
#include <vector>

struct stat;

namespace keyquill::coach {

constexpr std::size_t remembered_texts = 1000;

// The record of the installation folder dir.
std::string coach_texts_path(const std::string& dir);

// The digests the record holds, oldest first; none when it is missing or not a regular file.
std::vector<std::string> read_coach_texts(const std::string& dir);

// Adds the digest (dropping the oldest beyond the limit) through the replace helper. owner: whose
// the record is to be when root writes it afresh in a speed folder of that owner's. Throws
// coach_error (status 1), the own text then not to be replaced, when the record cannot be written.
void remember_coach_text(const std::string& dir, const std::string& digest, const struct stat* owner);

// The failure of a text that cannot be noted in the record of dir, for the errno.
[[noreturn]] void cannot_note_text(const std::string& dir, int error);

}  // namespace keyquill::coach
