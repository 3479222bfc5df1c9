#include "src/coach/app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <new>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/commands/commands.hpp"
#include "src/coach/commands/options.hpp"
#include "src/coach/commands/output.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill::coach {

int run(int argc, char** argv) {
    // A closed standard descriptor would be the next file opened: an import's text, the log. It
    // must be the empty device instead, so that nothing printed lands in a user's file; what was
    // to be said on a closed standard output is still not said, and that is a failure.
    const bool output_closed = fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF;
    open_closed_standard_descriptors();
    // An import or a drill stopped half way must not leave its temporary text behind.
    remove_temporaries_on_signal();
    // Named, so that the help says keyquill-coach and not the path it was started by.
    CLI::App app{"keyquill-coach: progress, weak keys and practice texts for keyquill", "keyquill-coach"};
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
    int status = 0;
    try {
        try {
            app.parse(argc, argv);
            if (app.get_subcommands().empty()) status = run_default_progress(options);
        } catch (const CLI::ParseError& error) {
            // Help and the version are answers, not errors; anything else is a usage error,
            // whatever code the parser gives it, so scripts see one status for it.
            if (error.get_exit_code() != 0)
                fail((coach_prefix + std::string(error.what()) + " (see keyquill-coach --help)").c_str(), 2);
            status = app.exit(error);
        }
        // What could not be written is a failure like any other, never a quiet success.
        check_standard_output();
        if (output_closed) throw coach_error(std::string("cannot write to standard output: ") + std::strerror(EBADF), 1);
    } catch (const coach_error& error) {
        const std::string prefix = error.command ? std::string("keyquill-coach ") + error.command : "keyquill-coach";
        fail((prefix + ": " + error.what()).c_str(), error.status);
    } catch (const std::bad_alloc&) {
        fail((coach_prefix + std::string("not enough memory")).c_str(), 1);
    }
    return status;
}

}  // namespace keyquill::coach
