#pragma once
// The one way the coach writes the user's own text. The new text is produced into a temporary
// file first; only once it is whole and synced is the current text kept as FILE.bak, and then
// the new one renamed into place. So a refusal or a failure at any step leaves both files as they
// were, and a crash leaves each whole, old or new.
//
// FILE.bak holds the last text the user gave: the coach notes every text it writes itself (see
// coach_texts.hpp), and a text it wrote is replaced without a copy. An empty file holds no text
// and is not copied either. Every later writer of the own text goes through here.
#include <functional>
#include <string>

#include "src/platform/replace_file.hpp"

namespace keyquill::coach {

// Who the new text comes from: the coach's own (a drill, a course) or the user's (an import).
enum class text_kind { coach, user };

// Writes the new contents; refuses, leaving everything as it was, by throwing a coach_error.
using file_producer = std::function<void(keyquill::file_writer&)>;

struct replaced {
    bool kept_copy;  // the text there before is now FILE.bak
};

// Replaces the file at path (my_own.txt of an installation folder) by what produce writes. The
// file there must be a regular one, and is opened without following a link. The new file and
// the copy get its permission bits (never a set-id bit), and its owner when root writes them in
// a folder of that owner's.
// Throws a coach_error (status 1) when nothing was replaced.
replaced replace_user_file(const std::string& path, const file_producer& produce, text_kind kind);

// The name of the copy that replace_user_file keeps.
inline std::string backup_name(const std::string& path) { return path + ".bak"; }

}  // namespace keyquill::coach
