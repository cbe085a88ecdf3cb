#include "computer/platform/linux/mime_types.h"

#include "computer/platform/linux/xdg_data_directories.h"

#include <fnmatch.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <tuple>

namespace norvale::computer::linux_desktop {
namespace {

// The database is a few thousand lines; anything far bigger is not one.
constexpr std::size_t kMaxLines = 100000;
constexpr std::size_t kMaxLine = 4096;
constexpr int kMaxDepth = 64;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isPattern(std::string_view glob) { return glob.find_first_of("*?[") != std::string_view::npos; }

// The lines of a database file, comments and blank lines left out.
template <typename F>
void eachLine(const std::string& path, F use) {
  std::ifstream in(path);
  std::string line;
  for (std::size_t count = 0; count < kMaxLines && std::getline(in, line); ++count) {
    if (line.empty() || line[0] == '#' || line.size() > kMaxLine) continue;
    use(line);
  }
}

}  // namespace

std::string_view typeOfContent(std::string_view head) {
  for (char c : head) {
    auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7f;
    const bool allowed = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\b';
    if (control && !allowed) return kOctetStream;
  }
  return kPlainText;
}

MimeTypes::MimeTypes(std::vector<std::string> directories) : directories_(std::move(directories)) {}

std::vector<std::string> MimeTypes::standardDirectories() { return xdgDataDirectories("mime"); }

void MimeTypes::load() {
  if (loaded_) return;
  loaded_ = true;
  // A type whose globs an earlier folder cleared ("__NOGLOBS__") takes none
  // from later folders; otherwise the folders' globs add up.
  std::set<std::string> cleared;
  for (const auto& dir : directories_) {
    std::vector<Glob> globs;
    eachLine(dir + "/globs2", [&](const std::string& line) {
      // weight:type:glob[:flags...]
      std::size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) return;
      std::string rest = line.substr(second + 1);
      std::string flags;
      if (std::size_t colon = rest.find(':'); colon != std::string::npos) {
        flags = rest.substr(colon + 1);
        rest.resize(colon);
      }
      Glob glob;
      glob.weight = std::atoi(line.substr(0, first).c_str());
      glob.type = line.substr(first + 1, second - first - 1);
      if (glob.type.empty() || rest.empty() || cleared.count(glob.type)) return;
      glob.caseSensitive = flags.find("cs") != std::string::npos;
      glob.pattern = glob.caseSensitive ? rest : lower(rest);
      glob.literal = !isPattern(rest);
      globs.push_back(std::move(glob));
    });
    for (const auto& glob : globs)
      if (glob.pattern == "__noglobs__" || glob.pattern == "__NOGLOBS__") cleared.insert(glob.type);
    std::erase_if(globs, [](const Glob& g) { return g.pattern == "__noglobs__" || g.pattern == "__NOGLOBS__"; });
    globs_.insert(globs_.end(), globs.begin(), globs.end());
    eachLine(dir + "/aliases", [&](const std::string& line) {
      std::size_t space = line.find(' ');
      if (space == std::string::npos) return;
      aliases_.emplace(line.substr(0, space), line.substr(space + 1));
    });
    eachLine(dir + "/subclasses", [&](const std::string& line) {
      std::size_t space = line.find(' ');
      if (space == std::string::npos) return;
      parents_.emplace(line.substr(0, space), line.substr(space + 1));
    });
  }
}

std::optional<std::string> MimeTypes::typeOfName(std::string_view name) {
  load();
  const std::string exact(name), folded = lower(name);
  const Glob* best = nullptr;
  for (const Glob& glob : globs_) {
    const std::string& subject = glob.caseSensitive ? exact : folded;
    const bool matches =
        glob.literal ? subject == glob.pattern : ::fnmatch(glob.pattern.c_str(), subject.c_str(), 0) == 0;
    if (!matches) continue;
    // As the database's own reader: literal names, then case-sensitive
    // patterns, then the heaviest and longest.
    auto rank = [](const Glob& g) { return std::make_tuple(g.literal, g.caseSensitive, g.weight, g.pattern.size()); };
    if (!best || rank(glob) > rank(*best)) best = &glob;
  }
  if (!best) return std::nullopt;
  return best->type;
}

std::string MimeTypes::canonical(std::string_view type) {
  load();
  auto alias = aliases_.find(type);
  return alias == aliases_.end() ? std::string(type) : alias->second;
}

bool MimeTypes::isA(std::string_view type, std::string_view ancestor) {
  load();
  const std::string goal = canonical(ancestor);
  std::vector<std::string> pending{canonical(type)};
  std::set<std::string> seen;
  for (int step = 0; !pending.empty() && step < kMaxDepth * 16; ++step) {
    std::string here = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(here).second) continue;
    if (here == goal) return true;
    if (here.starts_with("text/")) pending.emplace_back(kPlainText);
    if (!here.starts_with("inode/")) pending.emplace_back(kOctetStream);
    auto [from, to] = parents_.equal_range(here);
    for (auto it = from; it != to; ++it) pending.push_back(canonical(it->second));
  }
  return false;
}

}  // namespace norvale::computer::linux_desktop
