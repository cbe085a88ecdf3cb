// The source file read through POSIX calls.
#pragma once

#include "ocr/platform.h"

namespace norvale::ocr {

class PosixSourceFiles : public SourceFiles {
 public:
  // Follows symbolic links: a link to a regular file is a regular file.
  FileAttributes attributes(const std::string& path) override;
  // Opened without blocking, so a path swapped for a pipe after the attribute
  // query reads as empty instead of hanging.
  std::string read(const std::string& path, std::uint64_t limit) override;
  Digest digest(const std::string& path, std::uint64_t limit) override;
};

}  // namespace norvale::ocr
