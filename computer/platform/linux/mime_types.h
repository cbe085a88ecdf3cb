// MIME types of files as the desktop's shared MIME database gives them: the
// type of a file name from the globs (…/mime/globs2), the canonical name of an
// alias (…/mime/aliases) and the supertypes of a type (…/mime/subclasses).
// Names no glob matches are told apart by their first bytes only: text is
// "text/plain", anything else "application/octet-stream", as GIO decides
// when it has no glob either.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::linux_desktop {

inline constexpr std::string_view kPlainText = "text/plain";
inline constexpr std::string_view kOctetStream = "application/octet-stream";

// "text/plain" when `head` (the first bytes of a file) holds no control
// character but white space and backspace, else "application/octet-stream".
std::string_view typeOfContent(std::string_view head);

class MimeTypes {
 public:
  // The "mime" folders of the database, earlier ones winning.
  explicit MimeTypes(std::vector<std::string> directories);
  // $XDG_DATA_HOME/mime and each $XDG_DATA_DIRS/mime.
  static std::vector<std::string> standardDirectories();

  // The type the globs give a file name (its last component): a literal
  // name first, then a case-sensitive pattern, else the heaviest matching
  // pattern, the longest among equals; none when no glob matches.
  std::optional<std::string> typeOfName(std::string_view name);
  // The type an alias stands for; the type itself when it is no alias.
  std::string canonical(std::string_view type);
  // Whether `type` is `ancestor` or inherits from it: through the
  // subclasses, every text/* from text/plain, and everything but inode/*
  // from application/octet-stream.
  bool isA(std::string_view type, std::string_view ancestor);

 private:
  struct Glob {
    int weight = 50;
    std::string type;
    std::string pattern;  // lower case unless caseSensitive
    bool caseSensitive = false;
    bool literal = false;
  };
  void load();

  std::vector<std::string> directories_;
  bool loaded_ = false;
  std::vector<Glob> globs_;
  std::map<std::string, std::string, std::less<>> aliases_;
  std::multimap<std::string, std::string, std::less<>> parents_;
};

}  // namespace norvale::computer::linux_desktop
