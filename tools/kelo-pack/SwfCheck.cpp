#include "tools/kelo-pack/SwfCheck.h"

#include <lzma.h>
#include <zlib.h>

#include <array>
#include <cstdint>

namespace kelo {

namespace {

constexpr std::size_t kHeaderBytes = 8;
// ZWS: the packed length at 8, the five LZMA property bytes at 12, the data from 17.
constexpr std::size_t kLzmaPropsAt = 12, kLzmaDataAt = 17;

uint32_t Load32(std::string_view bytes, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

// Reads the header from the first pieces, then counts what the body expands to, stopping the
// decompression just past the header's length.
class SwfChecker::Impl {
 public:
  ~Impl() {
    if (zlib_started_) inflateEnd(&zlib_);
    if (lzma_started_) lzma_end(&lzma_);
  }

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
    if (state_ == State::Body) Expand(piece, false);
  }

  SwfCheckResult Finish() {
    if (state_ == State::Header) {
      if (head_.size() < 3 || Signature().empty()) return Failed("no SWF signature");
      result_.signature = std::string(Signature());
      if (head_.size() < kHeaderBytes) return Failed("header ends early");
      Start();
      if (state_ == State::Header) return Failed("LZMA header ends early");
    }
    if (state_ == State::Done) return result_;
    if (kind_ == 'F') {
      result_.ok = length_ == total_;
      result_.detail = result_.ok ? "ok"
                                  : "header length " + std::to_string(length_) + ", movie is " +
                                        std::to_string(total_) + " bytes";
      return result_;
    }
    Expand({}, true);
    if (!error_.empty()) return Failed(error_);
    if (expanded_ + kHeaderBytes != length_) {
      return Failed("header length " + std::to_string(length_) + ", decompressed movie is " +
                    (expanded_ > length_ - kHeaderBytes
                         ? "longer"
                         : std::to_string(expanded_ + kHeaderBytes) + " bytes"));
    }
    result_.ok = true;
    result_.detail = "ok";
    return result_;
  }

 private:
  enum class State { Header, Body, Done };

  std::string_view Signature() const {
    const std::string_view s = std::string_view(head_).substr(0, 3);
    return s == "FWS" || s == "CWS" || s == "ZWS" ? s : std::string_view();
  }
  std::size_t HeaderNeed() const { return head_.size() >= 1 && head_[0] == 'Z' ? kLzmaDataAt : kHeaderBytes; }

  SwfCheckResult Failed(std::string detail) {
    result_.ok = false;
    result_.detail = std::move(detail);
    state_ = State::Done;
    return result_;
  }

  // The header is whole (or the movie ended): judge it and start the decompressor.
  void Start() {
    if (Signature().empty()) return void(Failed("no SWF signature"));
    result_.signature = std::string(Signature());
    if (head_.size() < kHeaderBytes) return void(Failed("header ends early"));
    kind_ = head_[0];
    result_.version = static_cast<unsigned char>(head_[3]);
    length_ = Load32(head_, 4);
    state_ = State::Body;
    if (kind_ == 'F') return;
    if (length_ < kHeaderBytes) {
      return void(Failed("header length " + std::to_string(length_) + " is shorter than the header"));
    }
    if (kind_ == 'C') {
      if (inflateInit(&zlib_) != Z_OK) return void(Failed("zlib cannot start"));
      zlib_started_ = true;
      Expand(std::string_view(head_).substr(kHeaderBytes), false);
      return;
    }
    if (head_.size() < kLzmaDataAt) {
      state_ = State::Header;  // Finish says the LZMA header ends early
      return;
    }
    if (lzma_alone_decoder(&lzma_, UINT64_MAX) != LZMA_OK) return void(Failed("LZMA cannot start"));
    lzma_started_ = true;
    // The classic .lzma header: the five property bytes, then the 64-bit uncompressed size.
    std::string alone = head_.substr(kLzmaPropsAt, 5);
    const uint64_t bodyBytes = length_ - kHeaderBytes;
    for (int i = 0; i < 8; ++i) alone.push_back(static_cast<char>(bodyBytes >> (8 * i)));
    Expand(alone, false);
    Expand(std::string_view(head_).substr(kLzmaDataAt), false);
  }

  void Expand(std::string_view in, bool last) {
    if (kind_ == 'F' || state_ != State::Body) return;
    if (kind_ == 'C') {
      ExpandZlib(in, last);
    } else {
      ExpandLzma(in, last);
    }
  }

  void ExpandZlib(std::string_view in, bool last) {
    if (zlib_status_ != Z_OK || expanded_ > length_ - kHeaderBytes) return;
    zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zlib_.avail_in = static_cast<uInt>(in.size());
    while (zlib_status_ == Z_OK && expanded_ <= length_ - kHeaderBytes) {
      zlib_.next_out = out_.data();
      zlib_.avail_out = static_cast<uInt>(out_.size());
      zlib_status_ = inflate(&zlib_, Z_NO_FLUSH);
      expanded_ += out_.size() - zlib_.avail_out;
      if (zlib_status_ == Z_BUF_ERROR && zlib_.avail_in == 0) {
        if (last) {
          error_ = "zlib data ends early";
        } else {
          zlib_status_ = Z_OK;  // wants the next piece
        }
        return;
      }
    }
    if (zlib_status_ != Z_OK && zlib_status_ != Z_STREAM_END && error_.empty()) {
      error_ = std::string("damaged zlib data: ") +
               (zlib_.msg != nullptr ? zlib_.msg : "error " + std::to_string(zlib_status_));
    }
  }

  void ExpandLzma(std::string_view in, bool last) {
    if (lzma_status_ != LZMA_OK) return;
    lzma_.next_in = reinterpret_cast<const uint8_t*>(in.data());
    lzma_.avail_in = in.size();
    while (lzma_status_ == LZMA_OK && (lzma_.avail_in != 0 || last)) {
      lzma_.next_out = lout_.data();
      lzma_.avail_out = lout_.size();
      lzma_status_ = lzma_code(&lzma_, last ? LZMA_FINISH : LZMA_RUN);
      expanded_ += lout_.size() - lzma_.avail_out;
    }
    if (lzma_status_ == LZMA_OK || lzma_status_ == LZMA_STREAM_END) return;
    if (lzma_status_ == LZMA_BUF_ERROR) {
      error_ = "LZMA data ends early";
    } else {
      error_ = "damaged LZMA data (error " + std::to_string(static_cast<int>(lzma_status_)) + ")";
    }
  }

  State state_ = State::Header;
  std::string head_;
  char kind_ = 0;
  uint32_t length_ = 0;
  uint64_t total_ = 0;     // the movie's bytes so far
  uint64_t expanded_ = 0;  // what the body has expanded to so far
  std::string error_;
  SwfCheckResult result_;
  z_stream zlib_{};
  bool zlib_started_ = false;
  int zlib_status_ = Z_OK;
  lzma_stream lzma_ = LZMA_STREAM_INIT;
  bool lzma_started_ = false;
  lzma_ret lzma_status_ = LZMA_OK;
  std::array<unsigned char, 64 * 1024> out_{};
  std::array<uint8_t, 64 * 1024> lout_{};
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
