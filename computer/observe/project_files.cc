#include "computer/observe/project_files.h"

#include "computer/core/host_error.h"
#include "computer/core/text_keys.h"
#include "computer/observe/apps.h"
#include "computer/platform/platform.h"
#include "shared/well_formed_text.h"

namespace norvale::computer {

Task<json::Object> openFileTool(ToolCall& call) {
  Platform& platform = call.host.platform();
  const std::string root = call.host.options().projectRoot.value_or("");
  if (root.empty() || root.front() != '/') throw fail(TextKey::projectFolderMissing);
  // The root was resolved at start-up; resolved again now, a link swapped in
  // since then counts as what it is now.
  std::optional<ResolvedFile> resolvedRoot = platform.resolveFile(root);
  const std::string rootPath = resolvedRoot ? resolvedRoot->path : root;

  const std::string requestedApp(call.arguments.text("app_bundle_id"));
  std::optional<ResolvedFile> file = platform.resolveFile(call.arguments.text("path"));
  if (!file) throw PlatformError("the file cannot be read");
  // The separator belongs to the prefix: /a/proj2/x is not inside /a/proj.
  const bool inside =
      file->path.size() > rootPath.size() + 1 && file->path.starts_with(rootPath) && file->path[rootPath.size()] == '/';
  if (!inside || !file->isRegularFile || file->isSymbolicLink) throw fail(TextKey::fileOutsideProject);
  // The check above read names; from here on the file is the one opened
  // beneath the root, so a link or another file renamed into its place
  // later is not what the application gets.
  HeldFile held;
  try {
    held = platform.holdFile(rootPath, file->path);
  } catch (const FileOutsideFolder&) {
    throw fail(TextKey::fileOutsideProject);
  }

  std::optional<std::string> application = installedApplication(platform, requestedApp);
  if (!application || !platform.opensFile(*application, held)) throw fail(TextKey::targetAppNotInstalled);
  call.host.checkLease(call.lease);
  try {
    co_await platform.openFile(held, *application);
  } catch (const FileOutsideFolder&) {
    throw fail(TextKey::fileOutsideProject);
  }
  call.host.checkLease(call.lease);
  call.host.invalidateObservations();
  co_return json::Object{{"opened", true},
                         {"path", wellFormedText(file->path)},
                         {"app_bundle_id", requestedApp},
                         {"next", helperText(TextKey::nextOpenFile)}};
}

}  // namespace norvale::computer
