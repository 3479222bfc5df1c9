#pragma once
// speed/blocks.cache: what the views need of every row of the block log, so that a long log is
// not parsed again at every look. It is derived data, never the only copy of anything: it is
// rebuilt from the log whenever it does not match it, and deleting it changes no figure. A cache
// that cannot be written is skipped without a word; the views then read the log itself.
//
// The file (model/cache_format.hpp) describes the log it was made from, as far as it covered it.
// The log matches when its device and inode are the cache's, its size is covered and its mtime
// and ctime are the same: a user can set an mtime back, never a ctime. A cache written within
// moments of the log's ctime, when a change in the same tick of the kernel's clock would leave
// both times as they were, is trusted only once every chunk's bytes are found in the log as they
// were; the cache's own mtime is when it was last found so, and a check long enough after the
// log's change moves it there. A log that is larger, or the same size with other times, is trusted as far as the bytes
// of every chunk but the last still have their digests; the last is read again with what was
// added, and the cache is written again. The chunks are cut by the log's bytes alone, so the
// cache comes out the same however the log grew. Every count, length and offset is checked
// against the file's real size and against the other sections before any of it is used, and
// every section against its digest; anything amiss and the cache is rebuilt.
// For a caller that asks (table_in_place), an unchanged log's records are used where they lie,
// the cache mapped under a read lease that keeps anyone from cutting it short meanwhile; without
// a lease, and for every other caller, they are read into memory.
// It is read without following a final link, and must be a regular file; it is written through
// the replace helper, so two coaches at once each leave a whole cache, and a log that grows while
// it is read is covered only as far as it was read.
#include <string>
#include <vector>

#include "src/coach/model/log_table.hpp"

namespace keyquill::coach {

// What came of a look at the log through the cache: the table describes it, or the log cannot be
// described this way at all (lines beyond what a row can name, or a log that changed under the
// look), and the caller reads the log alone.
enum class table_read { described, log_alone };

// Fills the table for the log open at log_fd (speed/blocks.tsv of dir), from the cache where it
// matches and from the log where it does not, and brings the cache up to date. Only the parts
// asked for need be filled. Throws coach_error when the log cannot be read.
table_read read_log_table(const std::string& dir, int log_fd, unsigned parts, log_table& table);

// The groups of one of the table's chunks, read from the cache where they lie there and checked
// against the table's rows where it has them. False when they cannot be read or are not the
// chunk's: the caller then reads the log itself.
bool chunk_groups(const log_table& table, const key_chunk& chunk, std::vector<key_group>& groups);

}  // namespace keyquill::coach
