#pragma once
// Symmetric encryption of whole cache files. The session vault implements it; the cache
// manager only needs to turn plain text into stored bytes and back.

#include <string>

namespace zelko {

class CacheCipher {
 public:
  virtual ~CacheCipher() = default;
  // Plain bytes in, stored bytes (a token) out.
  virtual std::string encrypt(const std::string& plain) const = 0;
  // Fails (throws) for bytes made under another key or damaged.
  virtual std::string decrypt(const std::string& token) const = 0;
};

}  // namespace zelko
