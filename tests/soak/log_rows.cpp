/*
 * Draws random keystrokes into a key table, fills a block entry from it and lets keyquill's
 * formatter write the row, while the same figures are kept in made_row. record_of later turns
 * those figures into the matching history record, so both tell of one block.
 */
#include "log_rows.hpp"

#include <ctime>

#include "generator.hpp"

namespace kqtest::soak {

row_maker::row_maker() : keys_(std::make_unique<keyquill::key_tally>()) {}

made_row row_maker::make(splitmix64& r, std::int64_t when, const row_shape& shape) {
    keyquill::key_tally& keys = *keys_;
    // The table still holds the previous row's counts.
    keys.clear();
    std::int64_t judged = 0;
    for (int i = r.between(0, 400); i > 0; --i) {
        const unsigned char wanted = static_cast<unsigned char>(r.between(32, 126));
        const unsigned char typed = r.chance(0.9) ? wanted : static_cast<unsigned char>(r.between(0, 255));
        keys.note(wanted, typed);
        ++judged;
        // Only lowercase letters typed right get a time.
        if (shape.timed && typed == wanted && wanted >= 'a' && wanted <= 'z') {
            ++keys.timed[wanted];
            keys.timed_ms[wanted] += static_cast<std::uint32_t>(r.between(80, 900));
        }
    }
    keyquill::block_entry b;
    b.when = when;
    b.lesson = r.between(0, 15);
    b.random_mode = r.chance(0.3);
    b.lines = static_cast<unsigned>(r.between(1, 50));
    b.keystrokes = judged;
    b.seconds = static_cast<std::uint32_t>(r.between(shape.shortest_seconds, 900));
    std::int32_t typos = 0;
    // Counted from the table, since a random byte may happen to equal the wanted one. The errors
    // drawn never exceed this sum.
    for (int k = 0; k < 256; ++k) typos += static_cast<std::int32_t>(keys.missed[k]);
    b.errors = typos > 0 ? r.between(0, typos) : 0;
    // Only borrowed: the row's text must be written before the next call clears the table.
    b.keys = &keys;
    made_row row;
    row.text = keyquill::format_block_row(b);
    row.when = when;
    row.keystrokes = judged;
    row.errors = b.errors;
    row.seconds = b.seconds;
    return row;
}

std::string record_of(const made_row& row, std::int64_t when) {
    const std::time_t at = static_cast<std::time_t>(when);
    std::tm local{};
    localtime_r(&at, &local);
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
    return history_record(date, static_cast<float>(row.keystrokes), row.errors, row.seconds);
}

}  // namespace kqtest::soak
