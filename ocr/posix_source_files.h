// The source file read through POSIX calls.
#pragma once

#include "ocr/platform.h"

namespace norvale::ocr {

class PosixSourceFiles : public SourceFiles {
 public:
  // A final symbolic link is not followed and so is not a regular file: the
  // run reads exactly the file its parent named, and a link put in its place
  // cannot send the read elsewhere.
  FileAttributes attributes(const std::string& path) override;
  // Opened without blocking and without following a final link, so a path
  // swapped for a pipe or a link after the attribute query reads as empty
  // instead of hanging or reading another file.
  std::string read(const std::string& path, std::uint64_t limit) override;
  Digest digest(const std::string& path, std::uint64_t limit) override;
};

}  // namespace norvale::ocr
