#include "src/session/keystroke_judge.hpp"

#include <cstdio>

#include "src/platform/colours.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/platform.hpp"
#include "src/session/line_builder.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/run_state.hpp"

namespace keyquill {

namespace {

constexpr unsigned char enter_key = 10;
constexpr unsigned char tab_key = 9;
constexpr unsigned char escape_key = 27;
constexpr unsigned char delete_key = 127;
constexpr unsigned char backspace_key = 8;
constexpr unsigned char end_of_input = 255;

// Takes back the newest ledger entry for this column, if any; at most one per backspace.
void take_back_error(block_tally& tally, unsigned column) {
    // Errors past the last slot were counted but never recorded, so they cannot be taken back.
    int slot = tally.errors < ledger_slots ? tally.errors : ledger_slots - 1;
    for (; slot >= 1; --slot) {
        if (tally.ledger[slot] == column) {
            --tally.errors;
            tally.ledger[slot] = removal_marker;
            return;
        }
    }
}

// What is written for a key: a byte that would take no column on the screen (a control byte, a
// byte above 127) shows as '?', so that the one-column erase after it wipes that mark and not the
// character before it, and the row stays in step with the judge.
unsigned char shown_as(unsigned char key) {
    const bool takes_a_column = key >= 32 && key < 127;
    return takes_a_column ? key : '?';
}

// The key loop of a line whose columns [first, last) are asked; those before first are drawn
// already, and the cursor stands after them.
bool judge_keys(const char* line, unsigned first, unsigned last, block_tally& tally) {
    unsigned column = first;
    // Columns at which a wrong key was typed: the right key there later is no first try.
    bool missed_at[line_columns + 1] = {};
    while (column <= last) {
        ch = static_cast<unsigned char>(getche());
        // The one clock read of a key, taken as close to its arrival as can be.
        const std::int64_t key_ms = monotonic_milliseconds();
        // Esc is not echoed: a terminal takes an escape byte and the erase after it for the start
        // of a sequence, and swallows the next letter written (the 'S' of "Speed not recorded").
        // Nor is Ctrl-H: echoed, it would step the cursor back before the erase written for it,
        // which then wipes one column too far.
        if (ch != enter_key && ch != end_of_input && ch != escape_key && ch != backspace_key) {
            // Delete and Tab are echoed as they are: what follows them is written for what they
            // do to the cursor (nothing, and the quit).
            const bool acted_on = ch == delete_key || ch == tab_key;
            std::putchar(acted_on ? ch : shown_as(ch));
        }
        if (ch != enter_key && ch != end_of_input) {
            if (!tally.timer_started) {
                tally.timer_started = true;
                tally.errors = 0;
                tally.start_time = static_cast<std::int32_t>(monotonic_seconds());
            }
        }
        if (ch == end_of_input) fail("Closed unexpectedly, <an unexpected character keyed in>", 1);
        if (ch == escape_key || ch == tab_key) {
            if (ch == tab_key) letter_clear(1);
            std::printf("\n\n");
            return true;
        }
        bool first_try_right = false;
        if (ch == delete_key || ch == backspace_key) {
            if (column > first) {
                --column;
                letter_clear(adapt_to_ver_read());
                take_back_error(tally, column);
            } else {
                letter_clear(adapt_to_ver_read());
                // The erase walked into the indentation, where the row's left edge would have
                // held it: the cursor goes back to where the asked text begins.
                if (first > 0) std::printf("\r%*s", static_cast<int>(first), "");
            }
        } else if (column == last) {
            if (ch != enter_key) letter_clear(1);
        } else if (ch == static_cast<unsigned char>(line[column])) {
            letter_clear(1);
            ++tally.keystrokes;
            tally.keys.note(ch, ch);
            first_try_right = !missed_at[column];
            std::printf("%s%c%s", colour_green, shown_as(ch), colour_reset);
            ++column;
        } else if (ch != enter_key) {
            ++tally.keystrokes;
            tally.keys.note(static_cast<unsigned char>(line[column]), ch);
            missed_at[column] = true;
            letter_clear(1);
            const char* const ring = sound_config_read() == 1 ? bell : "";
            // A blank in red is as empty as one in any colour: a wrong blank would leave the typist
            // an error they cannot see.
            if (ch == ' ')
                std::printf("%s%s%s %s", ring, colour_red, background_red, background_default);
            else
                std::printf("%s%s%c", ring, colour_red, shown_as(ch));
            ++tally.errors;
            if (tally.errors < ledger_slots) tally.ledger[tally.errors] = static_cast<std::uint16_t>(column);
            ++column;
        }
        tally.keys.note_time(ch, first_try_right, key_ms);
        if (ch == enter_key && column == last) return false;
    }
    return false;
}

}  // namespace

bool type_line(const char* line, block_tally& tally) {
    return judge_keys(line, 0, static_cast<unsigned>(line_columns), tally);
}

bool type_text_line(const text_line& line, block_tally& tally) {
    return judge_keys(line.text, static_cast<unsigned>(line.indent), static_cast<unsigned>(line.length), tally);
}

}  // namespace keyquill
