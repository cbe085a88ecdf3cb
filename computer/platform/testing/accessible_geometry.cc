#include "computer/platform/testing/accessible_geometry.h"

namespace norvale::computer::testing {

namespace {

Rect rectOf(const json::Value& value) {
  const json::Array& a = value.as_array();
  return {a.at(0).to_number<double>(), a.at(1).to_number<double>(), a.at(2).to_number<double>(),
          a.at(3).to_number<double>()};
}

}  // namespace

AccessiblePlacement largestElement(const json::Object& geometry, std::string_view coordinates, std::string_view role,
                                   std::string_view name) {
  AccessiblePlacement placement;
  for (const json::Value& w : geometry.at("windows").as_array()) {
    const json::Object& top = w.as_object();
    if (top.at(coordinates).is_null()) continue;
    placement.window = rectOf(top.at(coordinates));
    const json::Array& elements = top.at("elements").as_array();
    if (!elements.empty() && !elements.front().as_object().at(coordinates).is_null()) {
      Rect first = rectOf(elements.front().as_object().at(coordinates));
      placement.inner = Point{first.x, first.y};
    }
    for (const json::Value& e : elements) {
      const json::Object& element = e.as_object();
      if (element.at("role").as_string() != role || element.at(coordinates).is_null()) continue;
      if (!name.empty() && element.at("name").as_string() != name) continue;
      Rect r = rectOf(element.at(coordinates));
      const std::optional<Rect>& best = placement.target;
      if (r.width > 0 && r.height > 0 && (!best || r.width * r.height > best->width * best->height))
        placement.target = r;
    }
  }
  return placement;
}

bool someElementShows(const json::Object& geometry, std::string_view expected) {
  for (const json::Value& w : geometry.at("windows").as_array()) {
    for (const json::Value& e : w.as_object().at("elements").as_array()) {
      for (const char* key : {"text", "name"}) {
        const json::Value& text = e.as_object().at(key);
        if (text.is_string() && std::string_view(text.as_string()).find(expected) != std::string_view::npos)
          return true;
      }
    }
  }
  return false;
}

}  // namespace norvale::computer::testing
