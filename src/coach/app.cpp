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
        return app.exit(error);
    }
    return 0;
}

}  // namespace keyquill::coach
