/*
 * Puts the counts of a merge into one sentence, worded as done or, for a dry run, as what would be
 * done; it merges nothing itself.
 */
#include "src/coach/views/merge_summary.hpp"

#include "src/coach/base/wording.hpp"

namespace keyquill::coach {

std::string merge_summary(const merge_counts& c, bool dry_run) {
    std::string line = dry_run ? "a dry run, nothing written: merging " + plural(c.files, "file", "files") + " would add " +
                                     plural(c.added, "block", "blocks") + ", "
                               : "merged " + plural(c.files, "file", "files") + ": " +
                                     plural(c.added, "block", "blocks") + " added, ";
    // These two counts are given even when they are zero; the parts that follow appear only when
    // there is something to tell.
    line += std::to_string(c.present) + " already present, " + plural(c.damaged_rows, "damaged row", "damaged rows") +
            " skipped";
    if (c.damaged_records > 0)
        line += ", " + plural(c.damaged_records, "damaged history record", "damaged history records") + " skipped";
    // This part needs its own wording for a dry run, since it too speaks of writing to the log.
    if (c.own_records > 0)
        line += "; " + plural(c.own_records, "block", "blocks") + " of this machine's history " +
                (dry_run ? "would be written" : "written") + " into the log";
    if (c.own_kept_damaged > 0)
        line += "; " + plural(c.own_kept_damaged, "damaged row", "damaged rows") + " of this log kept as " +
                (c.own_kept_damaged == 1 ? "it was" : "they were");
    return line;
}

}  // namespace keyquill::coach
