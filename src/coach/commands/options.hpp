#pragma once
// What the subcommands share on the command line: --dir and the installation it points at, --seed,
// and the one check of an option that takes a whole number.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "src/coach/model/block_filter.hpp"

namespace keyquill::coach {

struct common_options {
    std::string dir;  // --dir; empty: $HOME/keyQuill, found as keyquill finds it
};

// Adds --dir to the top of the command line; subcommands see it through fallthrough.
void add_common_options(CLI::App& app, common_options& options);

// Where the installation is or is to be: --dir, or $HOME/keyQuill as keyquill finds it. Throws a
// coach_error (status 1) when HOME is not set and no --dir was given.
std::string installation_path(const common_options& options);

// installation_path, made the installation whose files are opened beneath it with no link followed
// (see src/platform/installation_root.hpp); a coach_error (status 1) when no installation is
// there or its speed folder is a link.
std::string installation_dir(const common_options& options);

// Takes only digits that make a value from least to most, and names the value given when it
// refuses; the converter alone would wrap -1 and cut 10^20 down without a word, and CLI11's
// range check prints its bounds as floating-point figures hundreds of characters long.
CLI::Validator whole_number_check(std::uint64_t least, std::uint64_t most);

// Adds --lesson, --since and --last to a subcommand.
void add_filter_options(CLI::App& command, block_filter& filter);

// A text the coach makes: ten blocks of four practice lines unless asked, at least a line's
// worth, at most what keyquill still starts on at once.
constexpr std::size_t default_text_size = 3000;
constexpr std::size_t smallest_text_size = 80;
constexpr std::size_t largest_text_size = 10000000;

// Adds --size BYTES, a made text's length.
void add_text_size_option(CLI::App& command, std::size_t& size);

// Adds --seed S, any 64-bit value, described as the command has it.
CLI::Option* add_seed_option(CLI::App& command, std::uint64_t& seed, const std::string& description);

}  // namespace keyquill::coach
