// Usage texts: what each program answers to the single argument "--help",
// in English and without needing any helper texts, like "--version".
#pragma once

#include <span>
#include <string>

namespace norvale {

// The whole text (one screen, ending in a line feed) each program writes to
// standard output for "--help".
std::string computerUsage();
std::string audioUsage();
std::string ocrUsage();

// True when the arguments after the program name are exactly ["--help"]. Any
// other list holding "--help" is not a help request and starts the program
// as it always has.
bool isHelpRequest(std::span<const std::string> arguments);

}  // namespace norvale
