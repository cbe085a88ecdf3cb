#include "computer/observe/apps.h"

#include "computer/core/host_error.h"
#include "shared/text_bounds.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace norvale::computer {

namespace {

bool isRegularAndRunning(const RunningApplication& app) {
  return !app.isTerminated() && app.activationPolicy() == kActivationPolicyRegular;
}

// Names are compared by the code points of their NFC form; UTF-8 byte order
// is code point order.
std::string nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

bool isMeasurable(const Rect& frame) {
  return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
         std::isfinite(frame.height) && frame.width > 1 && frame.height > 1;
}

std::string bundleIdArgument(const ToolArguments& arguments) { return std::string(arguments.text("app_bundle_id")); }

}  // namespace

RunningApp app(Platform& platform, std::string_view bundleIdentifier) {
  std::vector<RunningApp> kept;
  for (auto& candidate : platform.runningApplications(bundleIdentifier))
    if (candidate && isRegularAndRunning(*candidate)) kept.push_back(candidate);
  if (kept.empty()) throw fail(TextKey::appNotUnique);
  if (kept.size() > 1) throw fail({TextKey::appNotUnique, ErrorCode::APP_AMBIGUOUS});
  return kept.front();
}

Task<std::vector<CaptureWindow>> windows(Platform& platform, const RunningApplication& app) {
  if (!platform.screenCaptureAllowed()) throw fail(TextKey::screenRecordingRequired);
  std::vector<CaptureWindow> all;
  try {
    all = co_await platform.shareableWindows();
  } catch (const HostError&) {
    throw;
  } catch (...) {
    throw because(fail(TextKey::windowsUnavailable), std::current_exception());
  }
  std::vector<CaptureWindow> kept;
  std::int32_t pid = app.processIdentifier();
  for (auto& window : all)
    if (window.owningProcessID && *window.owningProcessID == pid && isMeasurable(window.frame))
      kept.push_back(std::move(window));
  co_return kept;
}

Task<json::Object> listApps(ToolCall& call) {
  struct Entry {
    std::string sortName;
    std::string name;
    std::string bundleID;
    std::int32_t pid;
  };
  std::vector<Entry> entries;
  for (auto& running : call.host.platform().runningApplications()) {
    if (!running || !isRegularAndRunning(*running)) continue;
    auto bundleID = running->bundleIdentifier();
    if (!bundleID) continue;
    std::string name = running->localizedName().value_or("");
    entries.push_back(Entry{nfc(name), std::move(name), std::move(*bundleID), running->processIdentifier()});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sortName < b.sortName; });
  json::Array apps;
  for (std::size_t i = 0; i < entries.size() && i < kAppListLimit; ++i) {
    apps.push_back(json::Object{{"name", prefixCharacters(entries[i].name, kAppNameCharacters)},
                                {"bundle_id", entries[i].bundleID},
                                {"pid", entries[i].pid}});
  }
  co_return json::Object{{"apps", std::move(apps)}, {"truncated", entries.size() > kAppListLimit}};
}

std::optional<std::string> installedApplication(Platform& platform, std::string_view bundleIdentifier) {
  auto location = platform.applicationLocation(bundleIdentifier);
  if (!location) return std::nullopt;
  // The path extension is exactly the desktop's application extension, with
  // something before the dot.
  std::string_view extension = platform.applicationBundleExtension();
  std::string_view path = *location;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view last = path.substr(path.find_last_of('/') + 1);
  if (last.size() <= extension.size() || !last.ends_with(extension)) return std::nullopt;
  auto declared = platform.bundleIdentifierAt(*location);
  if (!declared || *declared != bundleIdentifier) return std::nullopt;
  return location;
}

Task<json::Object> launchApp(ToolCall& call) {
  Platform& platform = call.host.platform();
  const std::string requested = bundleIdArgument(call.arguments);
  auto location = installedApplication(platform, requested);
  if (!location) throw fail(TextKey::bundleNotInstalled);

  RunningApp launched = co_await platform.openApplication(*location);
  if (!launched) throw nativeError("the application was opened but no running process answered");
  call.host.checkLease(call.lease);
  call.host.invalidateObservations();
  co_return json::Object{
      {"bundle_id", requested}, {"pid", launched->processIdentifier()}, {"launched", true}, {"next", "list_windows"}};
}

Task<json::Object> listWindows(ToolCall& call) {
  Platform& platform = call.host.platform();
  RunningApp found = app(platform, bundleIdArgument(call.arguments));
  std::vector<CaptureWindow> list = co_await windows(platform, *found);
  call.host.checkLease(call.lease);
  json::Array entries;
  for (std::size_t i = 0; i < list.size() && i < kWindowListLimit; ++i) {
    const CaptureWindow& window = list[i];
    entries.push_back(json::Object{{"window_id", window.windowID},
                                   {"title", boundedOptional(window.title)},
                                   {"width", window.frame.width},
                                   {"height", window.frame.height},
                                   {"on_screen", window.onScreen}});
  }
  co_return json::Object{{"app_bundle_id", found->bundleIdentifier().value_or("")},
                         {"windows", std::move(entries)},
                         {"truncated", list.size() > kWindowListLimit}};
}

}  // namespace norvale::computer
