#pragma once
// Merging: the blocks of another machine taken into this installation's block log,
// each block once and in time order, so that one log holds the typist's whole history.
//
// A FILE is told by what it is: a folder is a keyquill installation (its speed/blocks.tsv and
// speed/user_speed.info); a regular file is a block log when its first line is the log's header
// and a history file otherwise. Nothing else is read: no link is followed, and a FIFO or a device
// is refused.
//
// Two rows are the same block when they were written at the same moment (whatever zone each was
// written in) with the same lesson, mode and figures; their keys do not tell blocks apart. A
// history record joins the log as a row made from a record (src/records/block_log.hpp) unless a
// row with its figures stands at its time or the second after, where keyquill writes the row of
// the block it records: so a machine's records from before its log come in, and the records of
// its logged blocks do not. This machine's own records from before its log, which the views show
// only while no row is older than they are, are written into the log as well once merged rows
// come before them.
//
// This log's own rows all stay, a row that does not read kept as it is beside the row before it.
// A row or record of the files that does not read is counted and left out. The new log is written
// beside the old one and renamed onto it while the old one's lock is held, so a keyquill run that
// appends meanwhile waits, and then appends to the new log.
#include <cstddef>
#include <string>
#include <vector>

namespace keyquill::coach {

struct merge_counts {
    std::size_t files = 0;
    std::size_t added = 0;             // blocks new to the log
    std::size_t present = 0;           // blocks the log held already, or the files held twice
    std::size_t damaged_rows = 0;      // rows of the files that do not read, left out
    std::size_t damaged_records = 0;   // history records of the files that do not read, left out
    std::size_t own_records = 0;       // this machine's history records written into the log
    std::size_t own_kept_damaged = 0;  // rows of this log that do not read, kept as they are
    bool written = false;              // the log was replaced
};

// Merges the files into the block log of the installation at dir; a dry run reads and counts
// only. Throws a coach_error (status 1) when a file cannot be read or the log not written, and
// the log is then as it was.
merge_counts merge_into_log(const std::string& dir, const std::vector<std::string>& files, bool dry_run);

}  // namespace keyquill::coach
