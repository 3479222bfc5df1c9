#include "src/coach/app.hpp"

#include <CLI/CLI.hpp>

#include "src/coach/setup.hpp"
#include "src/coach/import.hpp"

namespace keyquill::coach {

int run(int argc, char** argv) {
    CLI::App app{"keyquill-coach: progress, weak keys and practice texts for keyquill"};
    app.set_version_flag("--version", std::string("keyquill-coach ") + KEYQUILL_VERSION);
    add_setup_command(app);
    add_import_command(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and the version end with status 0; every other parse error is a usage error,
        // whatever code the parser gives it, so scripts see one status for it.
        const int parser_status = app.exit(error);
        return parser_status == 0 ? 0 : 2;
    }
    return 0;
}

}  // namespace keyquill::coach
