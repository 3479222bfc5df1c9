// keyquill-coach course: the adaptive course's state, and a text for the letters in play.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <random>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/base/numbers.hpp"
#include "src/coach/base/wording.hpp"
#include "src/coach/commands/commands.hpp"
#include "src/coach/commands/output.hpp"
#include "src/coach/model/coach_settings.hpp"
#include "src/coach/model/course_blocks.hpp"
#include "src/coach/model/layouts.hpp"
#include "src/coach/texts/own_text.hpp"
#include "src/coach/texts/course_text.hpp"
#include "src/coach/views/course_status.hpp"

namespace keyquill::coach {

namespace {

// Works out the course's state from the logged blocks, the target speed and the layout's letter
// order, prints it, and unless --status is given builds a text from that same state and puts it in
// my_own.txt. add_course_command has the command line fill a course_options, and its callback
// hands that to run_course. Besides the text, a newly given target speed is saved in the coach's
// settings.
struct course_options {
    bool status = false;
    // Kept as text so that target_of can quote a refused value as it was typed. Empty means the
    // target in the settings holds.
    std::string target;
    std::string layout;
    std::size_t size = default_text_size;
    std::uint64_t seed = 0;
    // Tells a given --seed from the starting 0 above, which would look the same as a seed of 0.
    bool seeded = false;
};

// Throws coach_error with code 2 for text that is not a whole number in range, so a bad target
// stops run_course before anything is written. The cast cannot overflow, as three digits reach 999
// at most.
int target_of(const std::string& text) {
    std::uint64_t wpm = 0;
    // Three digits hold every speed it takes.
    if (!whole_number_in(text, lowest_target_wpm, highest_target_wpm, wpm, 3))
        throw coach_error(refusal("--target",
                                  "a speed in WPM from " + std::to_string(lowest_target_wpm) + " to " +
                                      std::to_string(highest_target_wpm),
                                  text, shown_value::as_given),
                          2);
    return static_cast<int>(wpm);
}

void run_course(const common_options& common, const course_options& options) {
    const std::string dir = installation_dir(common);
    coach_settings settings = read_coach_settings(dir);
    const keyboard_layout& layout = chosen_layout(options.layout, settings);
    if (!options.target.empty()) {
        const int wanted = target_of(options.target);
        // A look with --status writes nothing: the target holds for this look only.
        if ((wanted != settings.target_wpm || !settings.target_stated) && !options.status) {
            // A target equal to the current one is still written if the settings did not state it,
            // which fixes it as the user's own choice. One already stated and unchanged causes no
            // write.
            settings.target_wpm = wanted;
            write_coach_settings(dir, settings, asked_setting::target_wpm);
        }
        // Needed for the --status case, where the branch above is skipped: with 40 saved, --status
        // --target 60 shows the course at 60 and leaves 40 in the settings.
        settings.target_wpm = wanted;
    }
    const double target = settings.target_wpm;
    // Must follow the target's handling above, since the state is derived for the speed now in
    // force.
    const course_state state = derive_course(read_course_blocks(dir), target, course_letter_order(&layout));
    const screen s = detect_screen();
    for (const std::string& line : render_course(state, target, s)) std::printf("%s\n", line.c_str());
    if (options.status) return;
    const std::uint64_t seed = options.seeded ? options.seed : std::random_device{}();
    const std::string text = build_course_text(state, options.size, seed);
    const std::string target_file = dir + "/my_own.txt";
    const replaced result =
        replace_user_file(target_file, [&text](keyquill::file_writer& out) { out.write(text); }, text_kind::coach);
    std::string letters;
    for (const course_letter& l : state.in_play) letters += l.letter;
    std::printf("\n%s: a course text of %zu bytes for the letters %s, focus %c\n", target_file.c_str(), text.size(),
                letters.c_str(), state.focus);
    say_own_text_written(target_file, result);
}

}  // namespace

void add_course_command(CLI::App& app, const common_options& options) {
    // The callback shares ownership of the options, because parsing fills them and runs it after
    // this function has returned. The common options are held by reference and must outlive the
    // app's parsing.
    auto chosen = std::make_shared<course_options>();
    CLI::App* command = app.add_subcommand("course", "an adaptive course: one letter more once all in play are fast");
    command->add_flag("--status", chosen->status, "show the letters in play without writing a text");
    command->add_option("--target", chosen->target, "the target speed, remembered (default 35)")->type_name("WPM");
    command->add_option("--layout", chosen->layout, "the keyboard: " + layout_names())->type_name("NAME");
    add_text_size_option(*command, chosen->size);
    add_seed_option(*command, chosen->seed, "the same seed and block log give the same text")
        ->each([chosen](const std::string&) { chosen->seeded = true; });
    command->callback([&options, chosen] { run_course(options, *chosen); });
}

}  // namespace keyquill::coach
