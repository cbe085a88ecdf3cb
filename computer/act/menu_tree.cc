#include "computer/act/menu_tree.h"

#include "computer/core/host_error.h"
#include "computer/observe/ax_readers.h"
#include "shared/digest.h"
#include "shared/text_bounds.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace norvale::computer {

namespace {

constexpr std::string_view kMenuRoles[] = {"AXMenuBar", "AXMenuBarItem", "AXMenu", "AXMenuItem"};
constexpr std::string_view kActionRoles[] = {"AXMenuBarItem", "AXMenuItem", "AXMenu"};
constexpr std::string_view kOfferedActions[] = {"AXPress", "AXShowMenu"};

bool isMenuRole(std::string_view role) { return std::ranges::find(kMenuRoles, role) != std::end(kMenuRoles); }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool wellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// A path shared by its children: each node holds its own title only, so a
// deep menu of long titles is not copied once per item.
struct PathLink {
  std::shared_ptr<const PathLink> parent;
  std::string title;
};
using Path = std::shared_ptr<const PathLink>;

std::vector<std::string> titlesOf(const Path& path) {
  std::vector<std::string> titles;
  for (const PathLink* link = path.get(); link; link = link->parent.get()) titles.push_back(link->title);
  std::reverse(titles.begin(), titles.end());
  return titles;
}

// The role of `element` when it is a menu element of `pid` whose parents
// lead to the menu bar `root` within 16 steps, without a cycle; none
// otherwise.
std::optional<std::string> menuBarMemberRole(Platform& platform, const AXElement& element, const AXElement& root,
                                             std::int32_t pid) {
  AXElement current = element;
  AXElementList met;
  std::optional<std::string> elementRole;
  for (int steps = 0;;) {
    if (pidOf(platform, current) != pid) return std::nullopt;
    std::string role = roleOf(platform, current);
    if (!isMenuRole(role)) return std::nullopt;
    if (!elementRole) elementRole = role;
    ++steps;
    for (const AXElement& seen : met)
      if (platform.axEqual(current, seen)) return std::nullopt;
    if (platform.axEqual(current, root)) return role == "AXMenuBar" ? elementRole : std::nullopt;
    met.push_back(current);
    AXElement parent = axElement(platform, current, "AXParent");
    if (!parent || steps >= kMaxMenuParentSteps) return std::nullopt;
    // An unresponsive application must not hold the walk for long at any
    // element it visits, the parents included.
    platform.axSetMessagingTimeout(parent, kMenuMessagingTimeout);
    current = std::move(parent);
  }
}

}  // namespace

std::vector<std::string> observedMenuActions(std::string_view role, bool enabled,
                                             const std::optional<std::vector<std::string>>& actions) {
  std::vector<std::string> result;
  if (!enabled || !actions || std::ranges::find(kActionRoles, role) == std::end(kActionRoles)) return result;
  for (std::string_view offered : kOfferedActions)
    if (std::ranges::find(*actions, offered) != actions->end()) result.emplace_back(offered);
  return result;
}

std::string menuPathDigest(const std::vector<std::string>& path) {
  json::Array array;
  for (const std::string& title : path) {
    if (!wellFormedUtf8(title)) throw MenuPathUnserialisable();
    array.emplace_back(title);
  }
  auto text = json::write(array);
  if (!text) throw MenuPathUnserialisable();
  return sha256Hex(*text);
}

MenuTree menuTree(Platform& platform, const AXElement& root, std::int32_t pid) {
  struct Entry {
    AXElement element;
    Path parentPath;
    std::size_t parentLength = 0;
  };
  MenuTree tree;
  std::deque<Entry> queue;
  queue.push_back({root, nullptr, 0});
  const double deadline = platform.uptimeSeconds() + kMenuWalkBudget;

  while (!queue.empty()) {
    if (tree.nodes.size() >= kMaxMenuNodes || platform.uptimeSeconds() >= deadline) {
      tree.truncated = true;
      break;
    }
    Entry entry = std::move(queue.front());
    queue.pop_front();
    const AXElement& element = entry.element;
    if (std::ranges::any_of(tree.elements, [&](const AXElement& seen) { return platform.axEqual(element, seen); }))
      continue;
    platform.axSetMessagingTimeout(element, kMenuMessagingTimeout);
    // The role the walk read first is the element's own.
    const std::optional<std::string> memberRole = menuBarMemberRole(platform, element, root, pid);
    if (!memberRole) continue;
    const std::string& role = *memberRole;
    std::string title = titleOf(platform, element);
    if (title.size() > kMaxMenuTitleBytes) throw fail(TextKey::menuTitleUnsafe);

    Path path = entry.parentPath;
    std::size_t length = entry.parentLength;
    if (!title.empty()) {
      path = std::make_shared<const PathLink>(PathLink{entry.parentPath, title});
      ++length;
    }
    const std::vector<std::string> titles = titlesOf(path);

    AXRead enabledRead = platform.axAttribute(element, "AXEnabled");
    const AXNumber* enabledValue = enabledRead.as<AXNumber>();
    const bool enabled = enabledValue && enabledValue->value != 0;
    // What is disabled or of another role offers nothing whatever its action
    // names, so they are read only when they count.
    std::optional<std::vector<std::string>> actions;
    if (enabled && std::ranges::find(kActionRoles, role) != std::end(kActionRoles)) {
      auto actionRead = platform.axActionNames(element);
      if (actionRead.ok()) actions = std::move(actionRead.value);
    }

    json::Array shownPath;
    for (const std::string& t : titles) shownPath.emplace_back(prefixCharacters(t, kMenuTitleCharacters));
    json::Array supported;
    for (std::string& action : observedMenuActions(role, enabled, actions)) supported.emplace_back(std::move(action));
    std::string digest = menuPathDigest(titles);
    tree.nodes.push_back(json::Object{{"element_id", static_cast<std::int64_t>(tree.nodes.size() + 1)},
                                      {"role", role},
                                      {"title", prefixCharacters(title, kMenuTitleCharacters)},
                                      {"path", std::move(shownPath)},
                                      {"enabled", enabled},
                                      {"supported_actions", std::move(supported)}});
    tree.elements.push_back(element);
    tree.pathDigests.push_back(std::move(digest));

    if (length <= kDeepestExpandedMenuPath) {
      auto children = discoveryChildren(platform, element);
      if (!children) continue;
      std::size_t taken = std::min(children->size(), kMaxMenuChildren);
      for (std::size_t i = 0; i < taken; ++i) queue.push_back({std::move((*children)[i]), path, length});
    }
  }
  return tree;
}

}  // namespace norvale::computer
