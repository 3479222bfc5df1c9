// What the generators of the newer kinds share (newer_cases.cpp, coach_newer.cpp, code_tree.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_rows.hpp"
#include "plan.hpp"

namespace kqtest::soak {

// No hazard of the older kinds: one installation under HOME, every file where it belongs, keys
// from the terminal, no signal, no full disk, no other run.
void quiet_world(splitmix64& r, plan& p);
// A registered installation whose settings let every typing run go ahead.
void working(splitmix64& r, plan& p);

// The first moment of a log the cases lay out: late 2025 and on, as keyquill's own rows are.
std::int64_t log_base(splitmix64& r);
// A log of count rows from base on, a minute or two apart; timed rows carry key times.
std::vector<made_row> made_rows(splitmix64& r, row_maker& maker, std::int64_t base, std::size_t count, bool timed);
// The log's header and the rows.
std::string log_of(const std::vector<made_row>& rows);
// A history as keyquill leaves it: the name line, then a record for each block, dated as given,
// the frames of every record but the last blanked.
std::string history_of(const std::string& name, const std::vector<const made_row*>& recorded, const std::vector<std::int64_t>& when);

// The case's own run made a keyquill-coach run of these words (coach_newer.cpp).
void coach_run_of(plan& p, std::vector<std::string> words);

// The coach's kinds (coach_newer.cpp).
void draw_merge(splitmix64& r, plan& p);
void draw_course(splitmix64& r, plan& p);
void draw_code_import(splitmix64& r, plan& p);
void draw_cache(splitmix64& r, plan& p);
void draw_others_setup(splitmix64& r, plan& p);
void draw_linked_speed(splitmix64& r, plan& p);

// A tree of code with hostile entries, and maybe a git work tree with traps, whose secret is
// made from the seed (code_tree.cpp).
code_tree draw_code_tree(splitmix64& r, std::uint64_t seed);

}  // namespace kqtest::soak
