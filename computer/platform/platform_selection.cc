#include "computer/platform/platform_selection.h"

#include "computer/platform/no_desktop.h"

namespace norvale::computer {

std::unique_ptr<Platform> selectPlatform() { return std::make_unique<NoDesktop>(); }

}  // namespace norvale::computer
