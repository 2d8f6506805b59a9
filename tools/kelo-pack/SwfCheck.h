// Checks that a decrypted movie is a whole SWF file: its signature and the length its header gives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelo {

struct SwfCheckResult {
  std::string signature;  // "FWS", "CWS" or "ZWS"; empty when there is none
  int version = -1;       // the header's version byte; -1 when there is no signature
  bool ok = false;
  std::string detail;  // "ok" or what is wrong
};

// FWS: the header's length must be the movie's length. CWS (zlib) and ZWS (LZMA): the header's length must
// be 8 plus the length of the body after decompression. Decompression stops once it passes that length.
SwfCheckResult CheckSwf(std::string_view movie);

// The same check over a movie given piece by piece: memory stays that of the decompressor, whatever the
// movie's size. Add every piece in order, then Finish once.
class SwfChecker {
 public:
  SwfChecker();
  ~SwfChecker();
  void Add(std::string_view piece);
  SwfCheckResult Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelo
