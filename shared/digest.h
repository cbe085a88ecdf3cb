// SHA-256 and Base64 through OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvale {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the hasher is spent after.
  std::string finishHex();

 private:
  void* context_;
};

std::string sha256Hex(std::string_view bytes);

// Standard Base64 with padding, no line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace norvale
