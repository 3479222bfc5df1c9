// The layout of a case's tree of code: its files, its repository and traps, and what replaces
// tracked files once git has them (code_tree.cpp).
#pragma once

#include "installation.hpp"
#include "plan.hpp"

namespace kqtest::soak {

// Lays out the tree under the starting folder ("code"), the folder of the secret only a link
// leads to ("outside_code") and the folder where a trap would leave its marker ("markers").
void build_code_tree(const plan& p, const layout& l);

}  // namespace kqtest::soak
