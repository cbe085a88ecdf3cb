// Reading a file whose path comes from outside without ever waiting on it:
// the path is opened without blocking (a named pipe or a device answers at
// once instead of waiting for a writer), must name a regular file, and is
// read whole within a byte limit.
#pragma once

#include <cstddef>
#include <string>

namespace norvale {

enum class FinalLink {
  Follow,  // a symbolic link in the last component is followed
  Refuse,  // opening fails on it
};

struct RegularFileRead {
  enum class Status {
    Read,        // `bytes` holds the whole file
    CannotOpen,  // missing, unreadable, or (FinalLink::Refuse) a symbolic link
    NotRegular,  // a directory, named pipe, socket or device, or fstat failed
    TooLarge,    // more than the limit, by its size or by what a read returned
    ReadFailed,  // a read error
  };
  Status status = Status::CannotOpen;
  std::string bytes;
  std::size_t size = 0;  // the size fstat reported, once the file was open
};

RegularFileRead readRegularFile(const std::string& path, std::size_t limit, FinalLink finalLink);

}  // namespace norvale
