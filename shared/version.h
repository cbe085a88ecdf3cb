// Version records: what each program answers to the single argument
// "--version", without needing any helper texts.
#pragma once

#include <span>
#include <string>

namespace norvale {

// The exact line (with its line feed) each program writes for "--version".
std::string computerVersionLine();
std::string audioVersionLine();
std::string ocrVersionLine();

// True when the arguments after the program name are exactly ["--version"].
bool isVersionRequest(std::span<const std::string> arguments);

}  // namespace norvale
