// The answer to "tools/list": the seventeen tools with their descriptions and
// input schemas. Only the descriptions vary, with the helper-text variant.
#pragma once

#include "shared/json.h"

namespace norvale::computer {

json::Array toolCatalogue();

}  // namespace norvale::computer
