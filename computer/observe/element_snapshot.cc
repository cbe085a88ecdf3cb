#include "computer/observe/element_snapshot.h"

#include "computer/observe/ax_readers.h"
#include "shared/digest.h"
#include "shared/text_bounds.h"

#include <cmath>
#include <deque>
#include <optional>
#include <stdexcept>

namespace norvale::computer {

namespace {

bool isTextRole(std::string_view role) { return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox"; }

bool isFinitePositive(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 &&
         r.height > 0;
}

bool containsRect(const Rect& outer, const Rect& inner) {
  return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
         inner.maxY() <= outer.maxY();
}

bool onlyStructuralKeys(const json::Object& node) {
  for (const auto& member : node)
    if (member.key() != "role" && member.key() != "depth" && member.key() != "bounds") return false;
  return true;
}

}  // namespace

std::vector<std::string> fieldCapabilities(Platform& platform, const AXElement& element) {
  std::string role = roleOf(platform, element);
  std::string subrole = text(platform, element, "AXSubrole").value_or("");
  AXRead enabledRead = platform.axAttribute(element, "AXEnabled");
  const AXNumber* enabled = enabledRead.as<AXNumber>();
  AXRead valueRead = platform.axAttribute(element, "AXValue");
  auto valueSettable = platform.axIsSettable(element, "AXValue");
  auto rangeSettable = platform.axIsSettable(element, "AXSelectedTextRange");
  if (!enabled || enabled->value == 0 || !isTextRole(role) || subrole == "AXSecureTextField" ||
      !valueRead.as<std::string>())
    return {};
  std::vector<std::string> result;
  if (valueSettable.ok() && valueSettable.value) result.push_back("set_value");
  if (rangeSettable.ok() && rangeSettable.value) result.push_back("select_text");
  return result;
}

AXSnapshot axSnapshot(Platform& platform, const AXElement& surface, std::int64_t width, std::int64_t height,
                      const Rect& imageFrame) {
  struct Entry {
    AXElement element;
    int depth;
    std::optional<Rect> clip;
  };
  AXElementList chromeButtons;
  for (const char* attribute : {"AXZoomButton", "AXFullScreenButton"})
    if (AXElement button = axElement(platform, surface, attribute)) chromeButtons.push_back(button);

  const double w = static_cast<double>(width), h = static_cast<double>(height);
  AXSnapshot result;
  json::Array digestList;
  std::deque<Entry> queue;
  queue.push_back({surface, 0, std::nullopt});

  while (!queue.empty() && result.nodes.size() < kMaxElements) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    const AXElement& element = entry.element;
    auto role = text(platform, element, "AXRole");
    auto subrole = text(platform, element, "AXSubrole");
    const bool password = role == "AXSecureTextField" || subrole == "AXSecureTextField";
    result.secureField = result.secureField || password;

    json::Object node;
    node["role"] = role.value_or("unknown");
    node["depth"] = entry.depth;
    if (subrole && !subrole->empty() && *subrole != "AXUnknown") node["subrole"] = *subrole;
    for (auto [key, attribute] :
         {std::pair{"title", "AXTitle"}, std::pair{"description", "AXDescription"}, std::pair{"label", "AXLabel"}}) {
      auto value = text(platform, element, attribute);
      if (value && !value->empty()) node[key] = bounded(*value);
    }
    std::optional<std::string> fullValueDigest;
    if (password) {
      node["protected"] = true;
    } else {
      AXRead value = platform.axAttribute(element, "AXValue");
      if (const std::string* textValue = value.as<std::string>()) {
        node["value"] = prefixCharacters(*textValue, kValueCharacters);
        fullValueDigest = sha256Hex(*textValue);
        if (role && isTextRole(*role)) {
          node["value_utf16_length"] = utf16Length(*textValue);
          AXRead focusedRead = platform.axAttribute(element, "AXFocused");
          if (const AXNumber* focused = focusedRead.as<AXNumber>()) node["focused"] = focused->value != 0;
          auto capabilities = fieldCapabilities(platform, element);
          if (!capabilities.empty()) {
            json::Array actions;
            for (auto& c : capabilities) actions.push_back(json::Value(c));
            node["supported_actions"] = std::move(actions);
          }
          AXRead rangeRead = platform.axAttribute(element, "AXSelectedTextRange");
          if (const AXRange* range = rangeRead.as<AXRange>())
            node["selected_range"] = json::Object{{"start", range->location}, {"end", range->location + range->length}};
        }
      } else if (const AXNumber* number = value.as<AXNumber>()) {
        if (number->boolean) {
          node["value"] = number->value != 0;
        } else {
          node["value"] = number->value;
        }
      }
    }
    auto rect = frame(platform, element);
    if (rect) {
      double bx = (rect->x - imageFrame.x) * w / imageFrame.width;
      double by = (rect->y - imageFrame.y) * h / imageFrame.height;
      double bw = rect->width * w / imageFrame.width;
      double bh = rect->height * h / imageFrame.height;
      // A rectangle JSON cannot carry would fail the whole result; it is left out.
      if (std::isfinite(bx) && std::isfinite(by) && std::isfinite(bw) && std::isfinite(bh))
        node["bounds"] = json::Object{{"x", bx}, {"y", by}, {"width", bw}, {"height", bh}};
    }

    // Plain groups inside a clip (the hover controls of the zoom button) come
    // and go with the pointer; they must not change the digest.
    bool layoutOnly = false;
    if (role == "AXGroup" && entry.clip && onlyStructuralKeys(node)) {
      auto actions = platform.axActionNames(element);
      layoutOnly = actions.ok() && actions.value.empty() && rect && isFinitePositive(*rect) && entry.clip->width > 0 &&
                   entry.clip->height > 0 && containsRect(*entry.clip, *rect);
    }
    if (!layoutOnly) {
      json::Object digestNode = node;
      digestNode.erase("focused");
      if (fullValueDigest) digestNode["full_value_digest"] = *fullValueDigest;
      digestList.push_back(std::move(digestNode));
    }
    node["element_id"] = result.nodes.size() + 1;
    result.nodes.push_back(std::move(node));
    result.elements.push_back(element);

    std::optional<Rect> clip = entry.clip;
    if (entry.depth == 1 && role == "AXButton" && rect && rect->width > 0 && rect->height > 0 &&
        containsRect(imageFrame, *rect)) {
      for (const AXElement& button : chromeButtons)
        if (platform.axEqual(element, button)) clip = rect;
    }
    if (!password) {
      AXRead children = platform.axAttribute(element, "AXChildren");
      if (const AXElementList* list = children.as<AXElementList>()) {
        for (std::size_t i = 0; i < list->size() && i < kMaxChildrenPerElement; ++i)
          queue.push_back({(*list)[i], entry.depth + 1, clip});
        if (list->size() > kMaxChildrenPerElement) result.truncated = true;
      }
    }
  }
  if (!queue.empty()) result.truncated = true;

  auto serialised = json::write(digestList);
  if (!serialised) throw std::runtime_error("the element digest list cannot be serialised");
  result.digest = sha256Hex(*serialised);
  return result;
}

}  // namespace norvale::computer
