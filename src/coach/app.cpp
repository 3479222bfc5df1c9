#include "src/coach/app.hpp"

#include <CLI/CLI.hpp>

#include "src/coach/coach_error.hpp"
#include "src/coach/course_command.hpp"
#include "src/coach/drill.hpp"
#include "src/coach/export.hpp"
#include "src/coach/import.hpp"
#include "src/coach/installation.hpp"
#include "src/coach/keys_view.hpp"
#include "src/coach/merge.hpp"
#include "src/coach/progress.hpp"
#include "src/coach/setup.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill::coach {

int run(int argc, char** argv) {
    // An import or a drill stopped half way must not leave its temporary text behind.
    remove_temporaries_on_signal();
    CLI::App app{"keyquill-coach: progress, weak keys and practice texts for keyquill"};
    app.set_version_flag("--version", std::string("keyquill-coach ") + KEYQUILL_VERSION);
    app.require_subcommand(0, 1);
    app.fallthrough();
    common_options options;
    add_common_options(app, options);
    add_progress_command(app, options);
    add_keys_command(app, options);
    add_export_command(app, options);
    add_drill_command(app, options);
    add_import_command(app, options);
    add_setup_command(app, options);
    add_course_command(app, options);
    add_layout_command(app, options);
    add_merge_command(app, options);
    try {
        app.parse(argc, argv);
        if (app.get_subcommands().empty()) return run_default_progress(options);
    } catch (const CLI::ParseError& error) {
        // Help and the version are answers, not errors; anything else is a usage error, whatever
        // code the parser gives it, so scripts see one status for it.
        if (error.get_exit_code() == 0) return app.exit(error);
        fail(("keyquill-coach: " + std::string(error.what()) + " (see keyquill-coach --help)").c_str(), 2);
    } catch (const coach_error& error) {
        const std::string prefix = error.command ? std::string("keyquill-coach ") + error.command : "keyquill-coach";
        fail((prefix + ": " + error.what()).c_str(), error.status);
    }
    return 0;
}

}  // namespace keyquill::coach
