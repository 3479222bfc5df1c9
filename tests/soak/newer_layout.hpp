// The layout of what the newer kinds of case add to an installation and beside it
// (newer_layout.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "installation.hpp"
#include "plan.hpp"

namespace kqtest::soak {

// Lays out the newer kinds' files once the installations are in place; gives the files whose
// mode (read-only, unreadable) is still to be set with the rest.
std::vector<std::pair<std::string, fault>> build_newer(const plan& p, const layout& l);

}  // namespace kqtest::soak
