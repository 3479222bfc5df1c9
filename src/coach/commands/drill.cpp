// keyquill-coach drill: a practice text aimed at the weakest keys, printed or made the own text.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <random>

#include "src/coach/base/wording.hpp"
#include "src/coach/commands/commands.hpp"
#include "src/coach/commands/output.hpp"
#include "src/coach/model/coach_settings.hpp"
#include "src/coach/model/layouts.hpp"
#include "src/coach/model/load_blocks.hpp"
#include "src/coach/texts/drill.hpp"
#include "src/coach/texts/own_text.hpp"

namespace keyquill::coach {

namespace {

// Sums the block log by key, chooses the keys to drill, and builds a text from them that goes to
// standard output or, with --write, into my_own.txt. The keys come from one of three places: the
// user's list, the weakest in the log, or the layout's home row when the log has no keys. One seed
// serves both the choice of weak keys and the text. Remarks on the choice go through note, apart
// from the text.
constexpr std::size_t default_key_count = 5;
// Bounds --keys through the range check below, which does not apply to --keys-list.
constexpr std::size_t most_keys = 20;

struct drill_options {
    std::string layout;
    std::size_t keys = default_key_count;
    std::size_t size = default_text_size;
    std::uint64_t seed = 0;
    bool seeded = false;
    std::string keys_list;
    bool write = false;
};

// Joins the names with single blanks, starting at index from, so that a caller can name just the
// tail of a choice. Nothing is returned when from is at or past the end.
std::string key_names(const std::vector<drill_key>& keys, std::size_t from) {
    std::string names;
    for (std::size_t i = from; i < keys.size(); ++i) names += (names.empty() ? "" : " ") + key_name(keys[i].key);
    return names;
}

void run_drill(const common_options& common, const drill_options& options, bool hand_picked) {
    const std::string dir = installation_dir(common);
    auto totals = std::make_unique<key_totals>();
    block_set set;
    // Drill offers no filter options, so the sums are taken with the default filter.
    load_key_sums(dir, block_filter{}, set, *totals);
    // The text goes to standard output or the own text: the note of what was left out, aside.
    if (set.damaged_rows > 0)
        note(damage_text(set.damaged_rows));
    // Drawn before the keys are chosen because choose_weak_keys takes it as well as build_drill:
    // repeating a drill needs the same seed in both.
    const std::uint64_t seed = options.seeded ? options.seed : std::random_device{}();
    key_choice choice;
    if (hand_picked) {
        choice = hand_picked_keys(options.keys_list, *totals, default_fewest_tries);
    } else {
        choice = choose_weak_keys(*totals, options.keys, default_fewest_tries, seed);
        std::uint64_t asked = 0;
        for (std::uint64_t a : totals->asked) asked += a;
        if (asked == 0) {
            // Nothing typed yet: no key is weaker than another, and the least practised would be
            // any signs at all. A beginner's keys are the home row and the commonest letters.
            const keyboard_layout& layout = chosen_layout(options.layout, read_coach_settings(dir));
            // Replaces the choice made above, still with the number of keys asked for. This is the
            // one place where --layout and the settings matter to a drill; otherwise neither is
            // looked at.
            choice = first_keys(layout.home_letters, options.keys);
            note("the block log knows no keys yet; drilling the home row and the most frequent letters: " +
                 key_names(choice.keys, 0));
        } else if (choice.rated < options.keys) {
            const std::string known = choice.rated == 0 ? "no keys" : "only " + plural(choice.rated, "key", "keys");
            note("the block log knows " + known + " with misses among those tried " +
                 std::to_string(default_fewest_tries) + " times or more; drilling the least practised as well: " +
                 key_names(choice.keys, choice.rated));
        }
    }
    const std::string text = build_drill(choice.keys, options.size, seed);
    // Without --write the run ends here, and my_own.txt is not touched.
    if (!options.write) {
        std::fputs(text.c_str(), stdout);
        return;
    }
    const std::string target = dir + "/my_own.txt";
    // Marked as the coach's text, so that a drill does not take the place of the user's last own
    // text in the kept copy.
    const replaced result =
        replace_user_file(target, [&text](file_writer& out) { out.write(text); }, text_kind::coach);
    std::printf("%s: a drill of %zu bytes for %s\n", target.c_str(), text.size(), key_names(choice.keys, 0).c_str());
    say_own_text_written(target, result);
}

}  // namespace

void add_drill_command(CLI::App& app, const common_options& options) {
    auto chosen = std::make_shared<drill_options>();
    CLI::App* command = app.add_subcommand("drill", "a practice text aimed at the weakest keys");
    CLI::Option* keys = command->add_option("--keys", chosen->keys, "how many weak keys to drill (default 5)")
                            ->type_name("N")
                            ->check(CLI::Range(std::size_t{1}, most_keys));
    add_text_size_option(*command, chosen->size);
    add_seed_option(*command, chosen->seed, "the same seed and block log give the same text")
        ->each([chosen](const std::string&) { chosen->seeded = true; });
    // Excludes --keys, since the list itself settles how many keys are drilled.
    command->add_option("--keys-list", chosen->keys_list, "the keys to drill, one a character, as \"q;[\"")
        ->type_name("KEYS")
        ->excludes(keys);
    command->add_option("--layout", chosen->layout, "the keyboard whose home row a first drill takes: " + layout_names())
        ->type_name("NAME");
    command->add_flag("--write", chosen->write, "make the text my_own.txt; your last own text is kept as my_own.txt.bak");
    command->callback([&options, chosen, command] {
        // Goes by whether the option was given, not by its value, so an empty list still counts as
        // hand-picked and does not fall back to the weakest keys.
        run_drill(options, *chosen, command->count("--keys-list") > 0);
    });
}

}  // namespace keyquill::coach
