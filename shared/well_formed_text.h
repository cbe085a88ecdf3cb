// Text from outside (a file name, a window title) made fit for a JSON
// document: every ill-formed UTF-8 sequence replaced.
#pragma once

#include <string>
#include <string_view>

namespace norvale {

// The text with every ill-formed UTF-8 sequence (a maximal part of one, as
// Unicode counts them) replaced by U+FFFD, so that a name the file system
// allows but UTF-8 does not still makes a valid document.
std::string wellFormedText(std::string_view text);

}  // namespace norvale
