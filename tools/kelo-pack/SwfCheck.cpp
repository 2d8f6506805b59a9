#include "tools/kelo-pack/SwfCheck.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "swf/Decompressor.h"
#include "swf/Reader.h"

namespace kelo {

namespace {

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What the check says of a body that stopped short, in kelo-pack's words, for zlib and LZMA; "{}" stands
// for the decoder's own words.
struct StopText {
  swf::Decompressor::Stop stop;
  const char* zlib;
  const char* lzma;
};
constexpr StopText kStopTexts[] = {
    {swf::Decompressor::Stop::Truncated, "zlib data ends early", "LZMA data ends early"},
    {swf::Decompressor::Stop::CannotStart, "zlib cannot start", "LZMA cannot start"},
    {swf::Decompressor::Stop::NeedsTooMuchMemory, "", "LZMA data needs more than 128 MiB to decode"},
    {swf::Decompressor::Stop::NoDecoder, "", "no LZMA decoder"},
    {swf::Decompressor::Stop::Corrupt, "damaged zlib data: {}", "damaged LZMA data ({})"},
    {swf::Decompressor::Stop::BadProperties, "damaged zlib data: {}", "damaged LZMA data ({})"},
};
static_assert(swf::kLzmaMemoryLimit == std::uint64_t{128} << 20, "the text above names the limit");

// Empty when the body decompressed to its end or to the limit.
std::string StopDetail(const swf::Decompressor& d, swf::Compression compression) {
  for (const StopText& t : kStopTexts) {
    if (t.stop != d.stop()) continue;
    std::string text = compression == swf::Compression::Zlib ? t.zlib : t.lzma;
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, d.detail());
    return text;
  }
  return {};
}

}  // namespace

// Reads the header from the first pieces, then counts what the body expands to, stopping the
// decompression just past the header's length.
class SwfChecker::Impl {
 public:
  void Add(std::string_view piece) {
    total_ += piece.size();
    if (state_ == State::Header) {
      // The first byte says how long the header is, so take it first.
      while (!piece.empty() && head_.size() < HeaderNeed()) {
        const std::size_t take = std::min(piece.size(), head_.empty() ? 1 : HeaderNeed() - head_.size());
        head_.append(piece.substr(0, take));
        piece.remove_prefix(take);
      }
      if (head_.size() < HeaderNeed()) return;
      Start();
    }
    if (state_ == State::Body && decompressor_) decompressor_->Add(AsBytes(piece));
  }

  SwfCheckResult Finish() {
    if (state_ == State::Header) {
      if (!swf::CompressionOf(AsBytes(head_))) return Failed("no SWF signature");
      result_.signature = head_.substr(0, 3);
      if (head_.size() < swf::kHeaderSize) return Failed("header ends early");
      Start();
      if (state_ == State::Header) return Failed("LZMA header ends early");
    }
    if (state_ == State::Done) return result_;
    if (!decompressor_) {
      result_.ok = header_.fileLength == total_;
      result_.detail = result_.ok ? "ok"
                                  : "header length " + std::to_string(header_.fileLength) + ", movie is " +
                                        std::to_string(total_) + " bytes";
      return result_;
    }
    decompressor_->Finish();
    const std::string stopped = StopDetail(*decompressor_, header_.compression);
    if (!stopped.empty()) return Failed(stopped);
    const std::uint64_t body = header_.fileLength - swf::kHeaderSize;
    if (decompressor_->produced() != body) {
      return Failed("header length " + std::to_string(header_.fileLength) + ", decompressed movie is " +
                    (decompressor_->produced() > body
                         ? "longer"
                         : std::to_string(decompressor_->produced() + swf::kHeaderSize) + " bytes"));
    }
    result_.ok = true;
    result_.detail = "ok";
    return result_;
  }

 private:
  enum class State { Header, Body, Done };

  std::size_t HeaderNeed() const {
    return head_.size() >= 1 && head_[0] == swf::kSignatureLzma ? swf::kLzmaHeaderSize : swf::kHeaderSize;
  }

  SwfCheckResult Failed(std::string detail) {
    result_.ok = false;
    result_.detail = std::move(detail);
    state_ = State::Done;
    return result_;
  }

  // The header is whole (or the movie ended): judge it and start the decompressor.
  void Start() {
    const auto header = swf::ReadHeader(AsBytes(head_));
    if (!swf::CompressionOf(AsBytes(head_))) return void(Failed("no SWF signature"));
    result_.signature = head_.substr(0, 3);
    if (!header) return void(Failed("header ends early"));
    header_ = *header;
    result_.version = header_.version;
    state_ = State::Body;
    if (header_.compression == swf::Compression::None) return;
    if (header_.fileLength < swf::kHeaderSize) {
      return void(
          Failed("header length " + std::to_string(header_.fileLength) + " is shorter than the header"));
    }
    const auto bytes = AsBytes(head_);
    const std::size_t bodyAt = swf::HeaderSize(header_.compression);
    if (bytes.size() < bodyAt) {
      state_ = State::Header;  // Finish says the LZMA header ends early
      return;
    }
    const std::span<const std::uint8_t> properties =
        header_.compression == swf::Compression::Lzma
            ? bytes.subspan(swf::kLzmaPropertiesAt, swf::kLzmaPropertiesSize)
            : std::span<const std::uint8_t>{};
    // Decompression stops one byte past the header's length: enough to tell a longer body.
    const std::uint64_t body = header_.fileLength - swf::kHeaderSize;
    decompressor_.emplace(header_.compression, body, body + 1, properties, nullptr);
    decompressor_->Add(bytes.subspan(bodyAt));
  }

  State state_ = State::Header;
  std::string head_;
  swf::Header header_;
  std::uint64_t total_ = 0;  // the movie's bytes so far
  std::optional<swf::Decompressor> decompressor_;
  SwfCheckResult result_;
};

SwfChecker::SwfChecker() : impl_(std::make_unique<Impl>()) {}
SwfChecker::~SwfChecker() = default;
void SwfChecker::Add(std::string_view piece) { impl_->Add(piece); }
SwfCheckResult SwfChecker::Finish() { return impl_->Finish(); }

SwfCheckResult CheckSwf(std::string_view movie) {
  SwfChecker checker;
  checker.Add(movie);
  return checker.Finish();
}

}  // namespace kelo
