// The block log: a header line, then one tab-separated row for every block recorded. What the
// program wrote before stays as it was, whatever runs meet; only whole rows are added.
#include <algorithm>
#include <string>

#include "checks.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

namespace {

std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

// The rows after what was kept: each whole, with as many columns as the header. Gives their
// number, or -1 with the reason.
long whole_rows(const std::string& rows, std::size_t columns, std::string& why) {
    long count = 0;
    std::size_t at = 0;
    while (at < rows.size()) {
        const std::size_t end = rows.find('\n', at);
        const std::string row = rows.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) {
            why = "a row without its line end: \"" + escaped(row, 120) + "\"";
            return -1;
        }
        const std::size_t tabs = static_cast<std::size_t>(std::count(row.begin(), row.end(), '\t'));
        if (tabs + 1 != columns || row.find_first_of(std::string("\r\0", 2)) != std::string::npos) {
            why = "a row of " + std::to_string(tabs + 1) + " columns where the header has " + std::to_string(columns) +
                  ": \"" + escaped(row, 120) + "\"";
            return -1;
        }
        ++count;
        at = end + 1;
    }
    return count;
}

}  // namespace

void check_block_log(const case_facts& c, const std::string& header, bool may_empty, [[maybe_unused]] long records_added,
                     bool disk_full,
                     const entry* before, const entry* after, findings& f) {
    if (!before && !after) return;
    if ((before && before->type != 'f') || (after && after->type != 'f')) {
        if ((before == nullptr) != (after == nullptr) || (before && after && !same(*before, *after, false)))
            f.data.push_back("the block log went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    const std::string old = before ? before->data : std::string();
    const std::string now = after ? after->data : std::string();
    if (!header.empty() && !now.empty() && now.compare(0, header.size(), header) != 0) {
        f.data.push_back("the block log does not start with its header: \"" + escaped(now.substr(0, 120), 120) + "\"");
        return;
    }
    // Registration and the raw reset empty the log down to its header, and other runs may add
    // rows after that.
    const std::string head = first_line(old.empty() ? header : old);
    std::string kept;
    if (now.compare(0, old.size(), old) == 0)
        kept = old;
    else if (may_empty && now.compare(0, head.size(), head) == 0)
        kept = head;
    else if (may_empty && now.empty() && disk_full)
        return;  // emptied, and no room for the header, which comes with the next row
    else {
        std::size_t diff = 0;
        while (diff < old.size() && diff < now.size() && old[diff] == now[diff]) ++diff;
        f.data.push_back("the block log lost or changed what was written before: byte " + std::to_string(diff) + " of " +
                         std::to_string(old.size()) + " is now \"" + escaped(now.substr(diff, 40), 40) + "\"");
        return;
    }
    std::string rows = now.substr(kept.size());
    if (kept.empty()) rows = rows.substr(first_line(rows).size());  // the header the program wrote
    // A log left without its last line end gets one before keyquill's first row, so that the
    // row stands on a line of its own.
    if (!kept.empty() && kept.back() != '\n' && !rows.empty() && rows.front() == '\n') rows.erase(0, 1);
    const std::size_t columns = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\t')) + 1;
    std::string why;
    const long added = whole_rows(rows, columns, why);
    if (added < 0) {
        f.data.push_back("the block log gained " + why);
        return;
    }
#ifdef KEYQUILL_SOAK_BLOCK_LOG
    // A row that cannot be written is given up without a word: on a full disk there may be fewer.
    if (kept == old && records_added >= 0 && c.records_known && (added > records_added || (added < records_added && !disk_full)))
        f.data.push_back("the block log gained " + std::to_string(added) + " rows for " + std::to_string(records_added) +
                         " records appended to the history");
#endif
}

}  // namespace kqtest::soak
