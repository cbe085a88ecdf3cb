// The answer to "tools/list": the seventeen tools with their descriptions and
// input schemas. Only the descriptions vary, with the helper-text variant.
#pragma once

#include "shared/json.h"

namespace norvale::computer {

// Built once, on first use (the helper texts must be loaded by then).
const json::Array& toolCatalogue();

}  // namespace norvale::computer
