// keyquill-coach keys: the keys view of the block log's keys, as the filters choose them.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "src/coach/base/wording.hpp"
#include "src/coach/commands/commands.hpp"
#include "src/coach/commands/output.hpp"
#include "src/coach/model/coach_settings.hpp"
#include "src/coach/model/key_speed.hpp"
#include "src/coach/model/layouts.hpp"
#include "src/coach/model/load_blocks.hpp"
#include "src/coach/views/keys.hpp"

namespace keyquill::coach {

namespace {

// Sums the keys of the blocks the filters choose and prints them as a report: a keyboard by
// misses, the weakest keys, a keyboard by speed, the slowest keys and the commonest confusions.
// run_keys loads the sums once, and the views draw on them or on the speed ranking made from them.
// The three constants here cap the lists' lengths. With no keys in the sums, a hint takes the
// report's place.
constexpr std::size_t weakest_shown = 10;
constexpr std::size_t slowest_shown = 10;
constexpr std::size_t confusions_shown = 5;

struct keys_options {
    block_filter filter;
    // One threshold for the miss views and the speed views alike; the confusions do not use it.
    std::uint64_t fewest = default_fewest_tries;
    std::string layout;
};

void run_keys(const common_options& common, const keys_options& options) {
    const std::string dir = installation_dir(common);
    auto totals = std::make_unique<key_totals>();
    block_set set;
    load_key_sums(dir, options.filter, set, *totals);
    const screen s = detect_screen();
    std::uint64_t asked = 0;
    for (std::uint64_t a : totals->asked) asked += a;
    // Called on both ways out, so damaged rows are told even when no keys were found, which may be
    // the very reason. It is printed as part of the report on standard output, whereas drill keeps
    // it apart from its text.
    const auto damaged = [&set] {
        if (set.damaged_rows > 0)
            std::printf("%s\n", damage_text(set.damaged_rows).c_str());
    };
    // Filters that leave no keys end here too, not just an empty log. The settings and layout are
    // read only after this point.
    if (asked == 0) {
        std::printf("No keys in the block log yet: type a few blocks in keyquill, then come back.\n");
        damaged();
        return;
    }
    std::printf("%s asked for in %s\n\n", plural(asked, "key", "keys").c_str(),
                plural(totals->blocks, "block", "blocks").c_str());
    const coach_settings settings = read_coach_settings(dir);
    const keyboard_layout& layout = chosen_layout(options.layout, settings);
    const auto print = [](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    };
    print(render_keyboard(*totals, options.fewest, layout, s));
    std::printf("\n");
    print(render_weak_keys(*totals, options.fewest, weakest_shown, s.width));
    // Ranked once and handed to both speed views, so that the keyboard and the list of slow keys
    // rest on the same figures.
    const speed_ranking ranking = rank_key_speeds(*totals, options.fewest);
    std::printf("\n");
    // With no key rated for speed the second keyboard is left out along with its blank line, but
    // the slow keys view below is still called with the empty ranking.
    if (!ranking.rated.empty()) {
        print(render_speed_keyboard(*totals, ranking, options.fewest, layout, s));
        std::printf("\n");
    }
    // The target speed comes from the settings, where the course command saves it.
    print(render_slow_keys(ranking, slowest_shown, settings.target_wpm, options.fewest));
    const std::vector<confusion> confusions = top_confusions(*totals, confusions_shown);
    if (!confusions.empty()) {
        std::printf("\nmost frequent confusions\n");
        for (const confusion& c : confusions) std::printf("  %s\n", confusion_text(c).c_str());
    }
    damaged();
}

}  // namespace

void add_keys_command(CLI::App& app, const common_options& options) {
    // Shared with the callback, which runs after this function has returned.
    auto chosen = std::make_shared<keys_options>();
    CLI::App* command = app.add_subcommand("keys", "the keyboard by miss rate and by speed, the weakest and slowest keys");
    add_filter_options(*command, chosen->filter);
    command->add_option("--layout", chosen->layout, "the keyboard to draw: " + layout_names())->type_name("NAME");
    // The check refuses 0, so a key needs at least one try to be rated. The 20 in the help is
    // written out by hand, apart from default_fewest_tries, so the two must be changed together.
    command->add_option("--min-tries", chosen->fewest, "tries a key needs before it is rated (default 20)")
        ->type_name("N")
        ->check(whole_number_check(1, UINT64_MAX));
    command->callback([&options, chosen] {
        run_keys(options, *chosen);
    });
}

}  // namespace keyquill::coach
