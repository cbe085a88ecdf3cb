// Random identifiers for the observations and operations a program hands out.
#pragma once

#include <string>

namespace norvale {

// A random (version 4) UUID in upper case, 8-4-4-4-12 hexadecimal digits,
// from the system's cryptographic generator: an identifier is a capability
// for the observation it names, so it must not be guessable.
std::string newUuid();

}  // namespace norvale
