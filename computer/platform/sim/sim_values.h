// Reading and reformatting the values of simulated elements: a role, and
// the reformatting a field applies to what is written into it.
#pragma once

#include "computer/platform/sim/sim_desktop.h"

#include <string>

namespace norvale::computer {

bool isWindowRole(const SimElement& element);
// The element's "AXRole"; "" without one.
std::string roleOf(const SimElement& element);
// `value` as a field reformatting it with `reformat` keeps it.
std::string reformatted(std::string value, SimReformat reformat);

}  // namespace norvale::computer
