#include "tools/kelo-pack/SwfCheck.h"

#include <lzma.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>

namespace kelo {

namespace {

constexpr std::size_t kHeaderBytes = 8;

uint32_t Load32(std::string_view bytes, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The number of bytes a compressed body expands to, stopped just past `limit`; or an error text.
struct Expanded {
  uint64_t bytes = 0;
  std::string error;
};

Expanded InflateZlib(std::string_view body, uint64_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {0, "zlib cannot start"};
  std::array<unsigned char, 64 * 1024> out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  Expanded result;
  int status = Z_OK;
  while (status == Z_OK && result.bytes <= limit) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    result.bytes += out.size() - z.avail_out;
    if (status == Z_BUF_ERROR && z.avail_in == 0) result.error = "zlib data ends early";
  }
  if (status != Z_OK && status != Z_STREAM_END && result.error.empty()) {
    result.error =
        std::string("damaged zlib data: ") + (z.msg != nullptr ? z.msg : "error " + std::to_string(status));
  }
  inflateEnd(&z);
  return result;
}

// ZWS bodies are raw LZMA with the five property bytes in front; the classic .lzma header adds the 64-bit
// uncompressed size after them.
Expanded InflateLzma(std::string_view movie, uint64_t bodyBytes) {
  constexpr std::size_t kPropsAt = 12, kDataAt = 17;
  if (movie.size() < kDataAt) return {0, "LZMA header ends early"};
  std::string alone(movie.substr(kPropsAt, 5));
  for (int i = 0; i < 8; ++i) alone.push_back(static_cast<char>(bodyBytes >> (8 * i)));
  alone.append(movie.substr(kDataAt));

  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&z, UINT64_MAX) != LZMA_OK) return {0, "LZMA cannot start"};
  std::array<uint8_t, 64 * 1024> out;
  z.next_in = reinterpret_cast<const uint8_t*>(alone.data());
  z.avail_in = alone.size();
  Expanded result;
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK) {
    z.next_out = out.data();
    z.avail_out = out.size();
    status = lzma_code(&z, LZMA_FINISH);
    result.bytes += out.size() - z.avail_out;
  }
  if (status == LZMA_BUF_ERROR) {
    result.error = "LZMA data ends early";
  } else if (status != LZMA_STREAM_END) {
    result.error = "damaged LZMA data (error " + std::to_string(static_cast<int>(status)) + ")";
  }
  lzma_end(&z);
  return result;
}

using Expander = std::function<Expanded(std::string_view movie, uint64_t bodyBytes)>;

const std::map<std::string_view, Expander>& Expanders() {
  static const std::map<std::string_view, Expander> kExpanders = {
      {"FWS", nullptr},
      {"CWS",
       [](std::string_view movie, uint64_t body) { return InflateZlib(movie.substr(kHeaderBytes), body); }},
      {"ZWS", InflateLzma},
  };
  return kExpanders;
}

}  // namespace

SwfCheckResult CheckSwf(std::string_view movie) {
  SwfCheckResult result;
  const auto found = movie.size() >= 3 ? Expanders().find(movie.substr(0, 3)) : Expanders().end();
  if (found == Expanders().end()) {
    result.detail = "no SWF signature";
    return result;
  }
  result.signature = std::string(found->first);
  if (movie.size() < kHeaderBytes) {
    result.detail = "header ends early";
    return result;
  }
  result.version = static_cast<unsigned char>(movie[3]);
  const uint32_t length = Load32(movie, 4);
  if (!found->second) {
    result.ok = length == movie.size();
    result.detail = result.ok ? "ok"
                              : "header length " + std::to_string(length) + ", movie is " +
                                    std::to_string(movie.size()) + " bytes";
    return result;
  }
  if (length < kHeaderBytes) {
    result.detail = "header length " + std::to_string(length) + " is shorter than the header";
    return result;
  }
  const Expanded body = found->second(movie, length - kHeaderBytes);
  if (!body.error.empty()) {
    result.detail = body.error;
  } else if (body.bytes + kHeaderBytes != length) {
    result.detail =
        "header length " + std::to_string(length) + ", decompressed movie is " +
        (body.bytes > length - kHeaderBytes ? "longer"
                                            : std::to_string(body.bytes + kHeaderBytes) + " bytes");
  } else {
    result.ok = true;
    result.detail = "ok";
  }
  return result;
}

}  // namespace kelo
