#include "computer/platform/atspi/atspi_menu_reads.h"

#include <dbus/dbus.h>

#include <chrono>

namespace norvale::computer::atspi {

namespace {

constexpr const char* kActionInterface = "org.a11y.atspi.Action";
constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// An element with more actions is asked on its own.
constexpr int kMaxPrefetchedActions = 16;
// A subtree larger than this is read menu by menu.
constexpr gint kMaxSubtree = 20000;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

DBusPendingCall* send(DBusMessage* message, DBusConnection* bus, int timeoutMs) {
  DBusPendingCall* pending = nullptr;
  if (message && !dbus_connection_send_with_reply(bus, message, &pending, timeoutMs)) pending = nullptr;
  if (message) dbus_message_unref(message);
  return pending;
}

DBusPendingCall* askProperty(AtspiObject* object, const char* interface, const char* property, int timeoutMs) {
  DBusMessage* message = dbus_message_new_method_call(object->app->bus_name, object->path, kProperties, "Get");
  if (message && !dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                           DBUS_TYPE_INVALID)) {
    dbus_message_unref(message);
    message = nullptr;
  }
  return send(message, object->app->bus, timeoutMs);
}

// The action's own name, not the localized one GetActions gives.
DBusPendingCall* askActionName(AtspiObject* object, dbus_int32_t index, int timeoutMs) {
  DBusMessage* message = dbus_message_new_method_call(object->app->bus_name, object->path, kActionInterface, "GetName");
  if (message && !dbus_message_append_args(message, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID)) {
    dbus_message_unref(message);
    message = nullptr;
  }
  return send(message, object->app->bus, timeoutMs);
}

// The reply of a call, once it has come; null for an error or no answer,
// which also sets `unanswered`.
DBusMessage* replyOf(DBusPendingCall* pending, bool& unanswered) {
  if (!pending) return nullptr;
  dbus_pending_call_block(pending);
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  dbus_pending_call_unref(pending);
  if (!reply) {
    unanswered = true;
    return nullptr;
  }
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) unanswered = true;
    dbus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

// GetName answers s.
std::optional<std::string> nameOf(DBusMessage* reply) {
  if (!reply) return std::nullopt;
  std::optional<std::string> name;
  DBusMessageIter iter;
  if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
    const char* value = nullptr;
    dbus_message_iter_get_basic(&iter, &value);
    name = value ? value : "";
  }
  dbus_message_unref(reply);
  return name;
}

// Properties.Get answers v(i).
std::optional<int> integerOf(DBusMessage* reply) {
  if (!reply) return std::nullopt;
  std::optional<int> count;
  DBusMessageIter iter, variant;
  if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_INT32) {
      dbus_int32_t value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      if (value >= 0) count = value;
    }
  }
  dbus_message_unref(reply);
  return count;
}

bool reachable(AtspiAccessible* accessible) {
  auto* object = reinterpret_cast<AtspiObject*>(accessible);
  return object && object->app && object->app->bus && object->app->bus_name && object->path;
}

// From the interfaces libatspi's cache holds: no request.
bool offersActions(AtspiAccessible* accessible) {
  AtspiAction* action = atspi_accessible_get_action_iface(accessible);
  if (action) g_object_unref(action);
  return action != nullptr;
}

}  // namespace

bool isMenuRole(AtspiRole role) {
  return role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM ||
         role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM ||
         role == ATSPI_ROLE_TEAROFF_MENU_ITEM || role == ATSPI_ROLE_POPUP_MENU;
}

// Sent whole before the first answer is awaited: each element's action
// count (and child count) and the name of its first action, which is most
// often its only one; then, for the few with more, the names of the others.
PrefetchedBatch prefetchFacts(const std::vector<AtspiAccessible*>& accessibles, ChildCounts counts, int timeoutMs) {
  struct Asked {
    DBusPendingCall* actionCount = nullptr;
    DBusPendingCall* childCount = nullptr;
    std::vector<DBusPendingCall*> names;
  };
  std::vector<Asked> asked(accessibles.size());
  for (std::size_t i = 0; i < accessibles.size(); ++i) {
    if (!reachable(accessibles[i])) continue;
    auto* object = reinterpret_cast<AtspiObject*>(accessibles[i]);
    if (counts == ChildCounts::Ask)
      asked[i].childCount = askProperty(object, kAccessibleInterface, "ChildCount", timeoutMs);
    if (!offersActions(accessibles[i])) continue;
    asked[i].actionCount = askProperty(object, kActionInterface, "NActions", timeoutMs);
    asked[i].names.push_back(askActionName(object, 0, timeoutMs));
  }
  PrefetchedBatch batch;
  std::vector<PrefetchedFacts>& facts = batch.facts;
  facts.resize(accessibles.size());
  std::vector<std::optional<int>> actionCounts(accessibles.size());
  for (std::size_t i = 0; i < accessibles.size(); ++i) {
    actionCounts[i] = integerOf(replyOf(asked[i].actionCount, batch.unanswered));
    facts[i].childCount = integerOf(replyOf(asked[i].childCount, batch.unanswered));
    if (!actionCounts[i] || *actionCounts[i] > kMaxPrefetchedActions) continue;
    auto* object = reinterpret_cast<AtspiObject*>(accessibles[i]);
    for (dbus_int32_t index = 1; index < *actionCounts[i]; ++index)
      asked[i].names.push_back(askActionName(object, index, timeoutMs));
  }
  for (std::size_t i = 0; i < accessibles.size(); ++i) {
    std::vector<std::string> names;
    bool whole = actionCounts[i] && *actionCounts[i] <= kMaxPrefetchedActions;
    for (std::size_t k = 0; k < asked[i].names.size(); ++k) {
      auto name = nameOf(replyOf(asked[i].names[k], batch.unanswered));
      // The first name was asked before the count was known.
      if (whole && static_cast<int>(k) < *actionCounts[i]) {
        whole = name.has_value();
        if (name) names.push_back(std::move(*name));
      }
    }
    if (whole) facts[i].actions = std::move(names);
  }
  return batch;
}

MenuReads::~MenuReads() {
  forgetSubtree();
  if (everything_) g_object_unref(everything_);
}

void MenuReads::forgetSubtree() {
  for (auto& [parent, children] : below_)
    for (AtspiAccessible* child : children) g_object_unref(child);
  below_.clear();
  if (bar_) g_object_unref(bar_);
  bar_ = nullptr;
  subtreeAt_ = -1;
}

std::optional<std::vector<AtspiAccessible*>> MenuReads::matches(AtspiAccessible* menu, bool traverse) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(menu);
  if (!collection) return std::nullopt;
  if (!everything_) {
    AtspiStateSet* noStates = atspi_state_set_new(nullptr);
    everything_ = atspi_match_rule_new(noStates, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                       nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    g_object_unref(noStates);
  }
  GError* error = nullptr;
  GArray* found = atspi_collection_get_matches(collection, everything_, ATSPI_Collection_SORT_ORDER_CANONICAL,
                                               traverse ? kMaxSubtree : 0, traverse, &error);
  g_object_unref(collection);
  std::optional<std::vector<AtspiAccessible*>> result;
  if (!error && found) {
    result.emplace();
    for (guint i = 0; i < found->len; ++i) result->push_back(g_array_index(found, AtspiAccessible*, i));
  } else if (found) {
    for (guint i = 0; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
  }
  if (found) g_array_free(found, TRUE);
  if (error) g_error_free(error);
  return result;
}

// Every element below the bar, with its parent as libatspi's cache knows it:
// a subtree that is not whole (the limit reached, a parent outside it) is
// not used.
bool MenuReads::readSubtree(AtspiAccessible* bar) {
  forgetSubtree();
  auto all = matches(bar, true);
  if (!all) return false;
  bool whole = all->size() < static_cast<std::size_t>(kMaxSubtree);
  std::map<AtspiAccessible*, std::vector<AtspiAccessible*>> below;
  below[bar];
  for (AtspiAccessible* member : *all) below[member];
  for (AtspiAccessible* member : *all) {
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(member, &error);
    if (error) g_error_free(error);
    auto siblings = parent ? below.find(parent) : below.end();
    if (parent) g_object_unref(parent);
    if (!whole || siblings == below.end()) {
      whole = false;
      g_object_unref(member);
      continue;
    }
    siblings->second.push_back(member);  // the canonical order keeps siblings in order
  }
  if (!whole) {
    for (auto& [parent, children] : below)
      for (AtspiAccessible* child : children) g_object_unref(child);
    return false;
  }
  below_ = std::move(below);
  bar_ = static_cast<AtspiAccessible*>(g_object_ref(bar));
  subtreeAt_ = now();
  return true;
}

bool MenuReads::knowsChildrenOf(AtspiAccessible* element) const {
  return subtreeAt_ >= 0 && now() - subtreeAt_ < kMenuReadSeconds && below_.count(element) != 0;
}

std::optional<std::vector<AtspiAccessible*>> MenuReads::children(AtspiAccessible* menu, AtspiRole role) {
  if (!isMenuRole(role)) return std::nullopt;
  // A menu bar's children start a reading of its menus: the subtree is read
  // anew every time.
  if (role == ATSPI_ROLE_MENU_BAR && !readSubtree(menu)) return matches(menu, false);
  if (!knowsChildrenOf(menu)) return matches(menu, false);
  auto known = below_.find(menu);
  std::vector<AtspiAccessible*> result;
  for (AtspiAccessible* child : known->second) result.push_back(static_cast<AtspiAccessible*>(g_object_ref(child)));
  return result;
}

}  // namespace norvale::computer::atspi
