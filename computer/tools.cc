#include "computer/tools.h"

#include "computer/core/computer_host.h"

namespace norvale::computer {

void registerTools(ComputerHost& host) {
  // The observation and action tools register here as they are built; a
  // validated call to a tool without a handler fails as "NATIVE_ERROR".
  (void)host;
}

}  // namespace norvale::computer
