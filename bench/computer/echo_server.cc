// The cheapest possible line server, to show the driver's own ceiling: for
// every input line with an "id" it answers {"jsonrpc":"2.0","id":ID,"result":{}},
// all replies to one read in one write. No JSON parsing; it finds the id by
// its text. Ends with status 0 at end of input.
#include "shared/standard_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

int main() {
  std::string pending;
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? 0 : 2;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    out.clear();
    while (true) {
      std::size_t feed = pending.find('\n', start);
      if (feed == std::string::npos) break;
      std::string_view line(pending.data() + start, feed - start);
      start = feed + 1;
      std::size_t key = line.find("\"id\":");
      if (key == std::string_view::npos) continue;
      std::size_t from = key + 5;
      std::size_t to = line.find_first_of(",}", from);
      if (to == std::string_view::npos) continue;
      out += R"({"jsonrpc":"2.0","id":)";
      out += line.substr(from, to - from);
      out += R"(,"result":{}})"
             "\n";
    }
    pending.erase(0, start);
    if (!out.empty() && !norvale::writeAll(1, out)) return 2;
  }
}
