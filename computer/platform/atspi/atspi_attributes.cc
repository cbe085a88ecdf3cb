// AtspiAccess::Impl: attribute reads in the host's vocabulary: roles,
// values, text ranges, actions, and the attributes of an application.
#include "computer/platform/atspi/atspi_impl.h"
#include "shared/utf16.h"

namespace norvale::computer::atspi {

// --- Children read fresh -----------------------------------------------------

// The text of a text element. With `reuse`, a text read within the last
// 5 ms serves twice more: an element list reads a field's value, then
// again for what the field supports, then counts its selection's offsets
// in it.
std::optional<std::string> AtspiAccess::Impl::text(const AtspiElement* element, bool reuse) {
  if (reuse && element->textAt >= 0 && element->textReuses > 0 && now() - element->textAt < kReuseSeconds) {
    --element->textReuses;
    return element->text;
  }
  std::optional<std::string> result;
  AtspiAccessible* a = element->accessible;
  bool answered = false;
  if (DBusMessage* reply = takeAnswer(element, element->textAhead)) {
    const char* value = nullptr;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID)) {
      result = value ? value : "";
      answered = true;
    } else {
      answered = dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY);  // as a read that timed out
    }
    dbus_message_unref(reply);
  }
  auto textIface = answered ? std::nullopt : iface<AtspiText>(a, atspi_accessible_get_text_iface);
  if (textIface && *textIface && admit(a)) {
    double started = now();
    Error error;
    gchar* value = atspi_text_get_text(textIface->get(), 0, -1, error.out());
    settle(a, started, static_cast<bool>(error));
    if (!error && value) result = value;
    g_free(value);
  }
  element->text = result;
  element->textAt = now();
  element->textReuses = 2;
  return result;
}

// --- Windows and sheets ------------------------------------------------------

std::optional<RoleInput> AtspiAccess::Impl::roleInput(AtspiAccessible* a) {
  RoleInput input;
  auto own = role(a);
  if (!own) return std::nullopt;
  input.atspiRole = *own;
  auto up = parent(a);
  if (!up) return std::nullopt;
  if (*up) {
    auto parentRole = role(up->get());
    if (!parentRole) return std::nullopt;
    input.parentRole = *parentRole;
    input.topLevel = input.parentRole == ATSPI_ROLE_APPLICATION;
  }
  if (input.topLevel && !isWindowRole(input.atspiRole)) input.ownsWindow = identityOf(a).has_value();
  if (input.topLevel && (isWindowRole(input.atspiRole) || input.ownsWindow) && input.atspiRole != ATSPI_ROLE_FRAME &&
      input.atspiRole != ATSPI_ROLE_WINDOW)
    input.attached = static_cast<bool>(ownerOf(a));
  Ref<AtspiStateSet> set = states(a);
  if (!set) return std::nullopt;
  input.multiLine = contains(set.get(), ATSPI_STATE_MULTI_LINE);
  input.editable = contains(set.get(), ATSPI_STATE_EDITABLE);
  return input;
}

std::optional<AXRoleName> AtspiAccess::Impl::axRoleOf(AtspiAccessible* a) {
  auto input = roleInput(a);
  if (!input) return std::nullopt;
  return axRole(*input);
}

// --- Attribute reads ---------------------------------------------------------

AXRead AtspiAccess::Impl::value(const AtspiElement* element, std::string_view axRoleName) {
  AtspiAccessible* a = element->accessible;
  auto r = role(a);
  if (!r) return {kAXErrorCannotComplete, AXOther{}};
  if (*r == ATSPI_ROLE_PASSWORD_TEXT) return {kAXErrorNoValue, AXOther{}};  // never read a secret
  if (isToggleRole(*r)) {
    Ref<AtspiStateSet> set = states(a);
    if (!set) return {kAXErrorCannotComplete, AXOther{}};
    bool on = contains(set.get(), ATSPI_STATE_CHECKED) || contains(set.get(), ATSPI_STATE_PRESSED);
    return {kAXSuccess, AXNumber{on ? 1.0 : 0.0, false}};
  }
  if (axRoleName == "AXStaticText") {
    auto label = name(a);
    if (!label) return {kAXErrorCannotComplete, AXOther{}};
    return {kAXSuccess, *label};
  }
  if (axRoleName == "AXPopUpButton") return comboValue(element);
  if (isTextRole(axRoleName)) {
    auto content = text(element, true);
    if (!content) return {kAXErrorNoValue, AXOther{}};
    return {kAXSuccess, *content};
  }
  // A paragraph of a web page holds its text itself, with a placeholder
  // for each link or other object in it: its children, in order.
  if (*r == ATSPI_ROLE_PARAGRAPH) {
    auto content = text(element, true);
    if (!content) return {kAXErrorNoValue, AXOther{}};
    std::vector<std::string> objects;
    if (content->find("\xEF\xBF\xBC") != std::string::npos) {
      auto below = children(a);
      if (!below) return {kAXErrorCannotComplete, AXOther{}};
      for (auto& child : *below) objects.push_back(name(child.get()).value_or(""));
    }
    return {kAXSuccess, withObjectTexts(*content, objects)};
  }
  auto number = iface<AtspiValue>(a, atspi_accessible_get_value_iface);
  if (!number) return {kAXErrorCannotComplete, AXOther{}};
  if (*number && admit(a)) {
    double started = now();
    Error error;
    double current = atspi_value_get_current_value(number->get(), error.out());
    settle(a, started, static_cast<bool>(error));
    if (error) return {kAXErrorCannotComplete, AXOther{}};
    return {kAXSuccess, AXNumber{current, false}};
  }
  return {kAXErrorNoValue, AXOther{}};
}

// The current value of a combo box: its text (an editable one), else its
// selected item (Firefox's select, GTK's combo boxes, through the
// Selection interface of the box or of its list), else its name, which
// is the chosen item's in Qt.
AXRead AtspiAccess::Impl::comboValue(const AtspiElement* element) {
  AtspiAccessible* a = element->accessible;
  if (auto content = text(element, true); content && !content->empty()) return {kAXSuccess, *content};
  auto chosen = selectedItemName(a);
  if (!chosen) return {kAXErrorCannotComplete, AXOther{}};
  if (!chosen->empty()) return {kAXSuccess, *chosen};
  if (auto below = children(a)) {
    for (auto& child : *below) {
      auto inList = selectedItemName(child.get());
      if (!inList) return {kAXErrorCannotComplete, AXOther{}};
      if (!inList->empty()) return {kAXSuccess, *inList};
    }
  }
  auto label = name(a);
  if (!label) return {kAXErrorCannotComplete, AXOther{}};
  if (label->empty()) return {kAXErrorNoValue, AXOther{}};
  return {kAXSuccess, *label};
}

// The name of the first selected child of `a`; empty when it has no
// Selection interface or nothing selected; none when a read fails.
std::optional<std::string> AtspiAccess::Impl::selectedItemName(AtspiAccessible* a) {
  auto selection = iface<AtspiSelection>(a, atspi_accessible_get_selection_iface);
  if (!selection) return std::nullopt;
  if (!*selection) return std::string();
  if (!admit(a)) return std::nullopt;
  double started = now();
  Error countError;
  gint count = atspi_selection_get_n_selected_children(selection->get(), countError.out());
  settle(a, started, static_cast<bool>(countError));
  if (countError) return std::nullopt;
  if (count <= 0) return std::string();
  if (!admit(a)) return std::nullopt;
  started = now();
  Error error;
  Accessible item(atspi_selection_get_selected_child(selection->get(), 0, error.out()));
  settle(a, started, static_cast<bool>(error));
  if (error) return std::nullopt;
  if (!item) return std::string();
  return name(item.get());
}

// An integer answered ahead (a method's return, or with `property` a
// property's); none when there is none to take or it is no integer.
std::optional<gint> AtspiAccess::Impl::aheadInt(const AtspiElement* e, DBusPendingCall*& pending, bool property) {
  DBusMessage* reply = takeAnswer(e, pending);
  if (!reply) return std::nullopt;
  std::optional<gint> value;
  dbus_int32_t number = 0;
  if (property) {
    value = intPropertyFrom(reply);
  } else if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
             dbus_message_get_args(reply, nullptr, DBUS_TYPE_INT32, &number, DBUS_TYPE_INVALID)) {
    value = number;
  }
  dbus_message_unref(reply);
  return value;
}

AXRead AtspiAccess::Impl::selectedRange(const AtspiElement* element) {
  AtspiAccessible* a = element->accessible;
  auto textIface = iface<AtspiText>(a, atspi_accessible_get_text_iface);
  if (!textIface) return {kAXErrorCannotComplete, AXOther{}};
  if (!*textIface) return {kAXErrorAttributeUnsupported, AXOther{}};
  // Asked with the element's frame, when it was: taken once each.
  std::optional<gint> selections = aheadInt(element, element->selectionsAhead, false);
  const std::optional<gint> caretAhead = aheadInt(element, element->caretAhead, true);
  if (!admit(a)) return {kAXErrorCannotComplete, AXOther{}};
  double started = now();
  if (!selections) {
    Error countError;
    selections = atspi_text_get_n_selections(textIface->get(), countError.out());
    settle(a, started, static_cast<bool>(countError));
    if (countError) return {kAXErrorCannotComplete, AXOther{}};
  }
  std::int64_t start = 0, end = 0;
  if (!admit(a)) return {kAXErrorCannotComplete, AXOther{}};
  started = now();
  if (*selections > 0) {
    Error error;
    AtspiRange* range = atspi_text_get_selection(textIface->get(), 0, error.out());
    settle(a, started, static_cast<bool>(error));
    if (error || !range) {
      g_free(range);
      return {kAXErrorCannotComplete, AXOther{}};
    }
    start = std::min(range->start_offset, range->end_offset);
    end = std::max(range->start_offset, range->end_offset);
    g_free(range);
  } else if (caretAhead) {
    start = end = std::max(*caretAhead, 0);
  } else {
    Error error;
    gint caret = atspi_text_get_caret_offset(textIface->get(), error.out());
    settle(a, started, static_cast<bool>(error));
    if (error) return {kAXErrorCannotComplete, AXOther{}};
    start = end = std::max(caret, 0);
  }
  // Offsets count code points; only text beyond the basic plane needs
  // the text itself to count UTF-16 units.
  const std::u16string content = utf16(text(element, true).value_or(""));
  // A toolkit may answer a negative offset: it counts as the start.
  auto units = [&](std::int64_t points) {
    return static_cast<std::int64_t>(unitsBefore(content, static_cast<std::size_t>(std::max<std::int64_t>(points, 0))));
  };
  const std::int64_t from = units(start), to = units(end);
  return {kAXSuccess, AXRange{from, to - from}};
}

// --- Menus in few requests ---------------------------------------------------

// The Action interface's names of `a` in its order, the first `most` of
// them; empty without the interface; none when they cannot be read.
std::optional<std::vector<std::string>> AtspiAccess::Impl::atspiActionNames(AtspiAccessible* a, gint most) {
  auto action = iface<AtspiAction>(a, atspi_accessible_get_action_iface);
  if (!action) return std::nullopt;
  std::vector<std::string> names;
  if (!*action) return names;
  if (!admit(a)) return std::nullopt;
  double started = now();
  std::optional<gint> known;
  if (auto answer = takeLevelFact(a, LevelFact::ActionCount); answer && answer->reply) {
    known = intPropertyFrom(answer->reply);
    dbus_message_unref(answer->reply);
    if (!admit(a)) return std::nullopt;  // unanswered
  }
  Error error;
  gint count = known ? *known : atspi_action_get_n_actions(action->get(), error.out());
  // libatspi answers a count it could not read as 0, without an error.
  const bool failed = error || count < 0 || (count == 0 && !known && timedOut(started));
  settle(a, started, failed);
  if (failed) return std::nullopt;
  const gint asked = std::min(count, most);
  // All names asked at once and answered back to back: a GTK 4 box lists
  // its widget's action groups, five or more, and asked in turn each is a
  // round trip of its own.
  std::vector<DBusPendingCall*> pending;
  if (asked > 1 && admit(a)) {
    for (gint i = 0; i < asked; ++i) {
      DBusPendingCall* call = requestAt(a, "org.a11y.atspi.Action", "GetName", i);
      if (!call) break;
      pending.push_back(call);
    }
    if (static_cast<gint>(pending.size()) == asked) {
      dbus_connection_flush(a->parent.app->bus);
      started = now();
      bool answered = true;
      for (DBusPendingCall* call : pending) {
        DBusMessage* reply = awaitReply(call);
        const char* value = nullptr;
        if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
            !dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID)) {
          if (reply && dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) settle(a, started, true);
          answered = false;
        } else if (answered) {
          names.emplace_back(value ? value : "");
        }
        if (reply) dbus_message_unref(reply);
      }
      if (!answered) return std::nullopt;
      return names;
    }
    for (DBusPendingCall*& call : pending) cancelRequest(call);
  }
  for (gint i = 0; i < asked; ++i) {
    if (!admit(a)) return std::nullopt;
    started = now();
    Error nameError;
    gchar* raw = atspi_action_get_name(action->get(), i, nameError.out());
    settle(a, started, static_cast<bool>(nameError));
    names.emplace_back(raw ? raw : "");
    g_free(raw);
    if (nameError) return std::nullopt;
  }
  return names;
}

AXRead AtspiAccess::Impl::read(const AtspiElement* element, std::string_view attribute) {
  AtspiAccessible* a = element->accessible;
  auto ownRole = role(a);
  if (!ownRole) return {kAXErrorCannotComplete, AXOther{}};
  const bool application = *ownRole == ATSPI_ROLE_APPLICATION;
  if (application) return readApplication(a, attribute);
  if (attribute == "AXRole" || attribute == "AXSubrole") {
    auto mapped = axRoleOf(a);
    if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
    if (attribute == "AXRole") return {kAXSuccess, std::string(mapped->role)};
    if (mapped->subrole.empty()) return {kAXErrorNoValue, AXOther{}};
    return {kAXSuccess, std::string(mapped->subrole)};
  }
  if (attribute == "AXTitle") {
    auto mapped = axRoleOf(a);
    if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
    if (mapped->role == "AXStaticText") return {kAXErrorNoValue, AXOther{}};
    auto title = name(a);
    if (!title) return {kAXErrorCannotComplete, AXOther{}};
    // A window without an accessible name has its system window's title.
    if (title->empty() && isTopLevel(a).value_or(false)) {
      if (auto identity = identityOf(a)) return {kAXSuccess, identity->title};
    }
    return {kAXSuccess, *title};
  }
  if (attribute == "AXDescription") {
    auto text = description(a);
    if (!text) return {kAXErrorCannotComplete, AXOther{}};
    return {kAXSuccess, *text};
  }
  if (attribute == "AXValue") {
    auto mapped = axRoleOf(a);
    if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
    return value(element, mapped->role);
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    // Readers ask for the position, then the size: one request for both.
    Rect rect;
    std::int32_t code = extents(element, rect, attribute == "AXSize");
    if (code != kAXSuccess) return {code, AXOther{}};
    if (attribute == "AXPosition") return {kAXSuccess, Point{rect.x, rect.y}};
    return {kAXSuccess, Size{rect.width, rect.height}};
  }
  if (attribute == "AXChildren") return childList(element);
  if (attribute == "AXParent") {
    auto topLevel = isTopLevel(a);
    if (!topLevel) return {kAXErrorCannotComplete, AXOther{}};
    if (*topLevel) {
      if (auto owner = ownerOf(a)) return {kAXSuccess, wrap(owner.release())};
    }
    auto up = shownParent(a);
    if (!up) return {kAXErrorCannotComplete, AXOther{}};
    if (!*up) return {kAXErrorNoValue, AXOther{}};
    // The menu bar hangs below the application, as its "AXMenuBar".
    if (*ownRole == ATSPI_ROLE_MENU_BAR) {
      auto application = Accessible::share(a->parent.app ? a->parent.app->root : nullptr);
      if (application) return {kAXSuccess, wrap(application.release())};
    }
    return {kAXSuccess, wrap(up->release(), element->window.get())};
  }
  if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
    auto window = enclosingWindow(element);
    if (!window) return {kAXErrorCannotComplete, AXOther{}};
    if (!*window) return {kAXErrorNoValue, AXOther{}};
    return {kAXSuccess, *window};
  }
  if (attribute == "AXWindows" || attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement" ||
      attribute == "AXMenuBar")
    return {kAXErrorAttributeUnsupported, AXOther{}};
  if (attribute == "AXSelectedTextRange") {
    auto mapped = axRoleOf(a);
    if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
    if (!isTextRole(mapped->role) || *ownRole == ATSPI_ROLE_PASSWORD_TEXT)
      return {kAXErrorAttributeUnsupported, AXOther{}};
    return selectedRange(element);
  }
  if (int state = stateForAttribute(attribute); state >= 0) {
    auto on = hasState(a, static_cast<AtspiStateType>(state));
    if (!on) return {kAXErrorCannotComplete, AXOther{}};
    return {kAXSuccess, AXNumber{*on ? 1.0 : 0.0, true}};
  }
  // "AXLabel", "AXZoomButton", "AXFullScreenButton" and the rest have no
  // AT-SPI counterpart.
  return {kAXErrorAttributeUnsupported, AXOther{}};
}

AXRead AtspiAccess::Impl::readApplication(AtspiAccessible* a, std::string_view attribute) {
  if (attribute == "AXRole") return {kAXSuccess, std::string("AXApplication")};
  if (attribute == "AXTitle") {
    auto title = name(a);
    if (!title) return {kAXErrorCannotComplete, AXOther{}};
    return {kAXSuccess, *title};
  }
  if (attribute == "AXChildren" || attribute == "AXWindows") {
    auto all = freshChildren(a);
    if (!all) return {kAXErrorCannotComplete, AXOther{}};
    AXElementList windows;
    for (auto& child : *all) {
      auto isOne = isWindow(child.get());
      if (!isOne) return {kAXErrorCannotComplete, AXOther{}};
      if (!*isOne) continue;
      AtspiAccessible* window = child.get();
      windows.push_back(wrap(child.release(), window));
    }
    if (attribute == "AXChildren") {
      if (AXElement bar = menuBar(a)) windows.push_back(std::move(bar));
    }
    return {kAXSuccess, std::move(windows)};
  }
  if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement" || attribute == "AXMenuBar") {
    AXElement found = attribute == "AXFocusedWindow"      ? focusedWindow(a)
                      : attribute == "AXFocusedUIElement" ? focusedElement(a)
                                                          : menuBar(a);
    if (!found) return {kAXErrorNoValue, AXOther{}};
    return {kAXSuccess, found};
  }
  if (attribute == "AXParent") return {kAXErrorNoValue, AXOther{}};
  return {kAXErrorAttributeUnsupported, AXOther{}};
}

// Action names in AT-SPI's order, each AX name once; none when they cannot
// be read.
std::optional<std::vector<std::string>> AtspiAccess::Impl::actions(const AtspiElement* element,
                                                                   std::vector<int>* indices) {
  AtspiAccessible* a = element->accessible;
  std::vector<std::string> names;
  auto topLevel = isTopLevel(a);
  if (!topLevel) return std::nullopt;
  if (*topLevel) names.push_back("AXRaise");
  if (!indices && prefetchFresh(element) && element->prefetchedActions) {
    for (const std::string& atspiName : *element->prefetchedActions) {
      auto mapped = axAction(atspiName);
      if (mapped && std::find(names.begin(), names.end(), *mapped) == names.end()) names.emplace_back(*mapped);
    }
    element->prefetchedActions.reset();
    return names;
  }
  auto atspiNames = atspiActionNames(a, std::numeric_limits<gint>::max());
  if (!atspiNames) return std::nullopt;
  for (std::size_t i = 0; i < atspiNames->size(); ++i) {
    auto mapped = axAction((*atspiNames)[i]);
    if (!mapped || std::find(names.begin(), names.end(), *mapped) != names.end()) continue;
    names.emplace_back(*mapped);
    if (indices) indices->push_back(static_cast<int>(i));
  }
  return names;
}

}  // namespace norvale::computer::atspi
