#include "player/SwfRewriter.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace kelo {

namespace {

// Tag codes the rewriter looks at.
constexpr std::uint16_t kTagEnd = 0;
constexpr std::uint16_t kTagDoAction = 12;
constexpr std::uint16_t kTagFileAttributes = 69;
constexpr std::uint16_t kTagDoAbcOld = 72;
constexpr std::uint16_t kTagDoAbc = 82;
constexpr std::uint8_t kFileAttributesActionScript3 = 0x08;

// Tags that describe the file rather than frame 1's content; the bridge goes after the leading run of them.
constexpr std::array<std::uint16_t, 10> kHeaderTags = {
    69,  // FileAttributes
    77,  // Metadata
    9,   // SetBackgroundColor
    65,  // ScriptLimits
    58,  // EnableDebugger
    64,  // EnableDebugger2
    41,  // ProductInfo
    24,  // Protect
    63,  // DebugID
    93,  // EnableTelemetry
};

constexpr std::size_t kSwfHeaderSize = 8;   // signature, version, file length
constexpr std::size_t kZwsHeaderSize = 17;  // + compressed length, LZMA properties
constexpr std::uint64_t kLzmaMemLimit = std::uint64_t{128} << 20;

std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

void AppendU16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

SwfRewriteResult Refuse(std::string reason) { return {SwfRewriteStatus::Refused, std::move(reason), {}}; }

// Output grows as data arrives rather than trusting the header's length up front, so a small hostile file
// that claims 256 MiB costs only what it really expands to.
std::size_t NextOutputSize(std::size_t current, std::size_t limit) {
  return std::min(limit, std::max<std::size_t>(current * 2, 64 * 1024));
}

// Inflates a zlib stream to exactly `expected` bytes. Data after the stream's end is ignored; a stream that
// stops right after the last expected byte without its checksum is accepted, as players accept it.
std::optional<std::string> Inflate(std::span<const std::uint8_t> in, std::size_t expected,
                                   std::vector<std::uint8_t>& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return "zlib could not be initialised";
  const std::size_t limit = expected + 1;  // one byte more reveals data beyond the declared length
  out.assign(std::min(limit, NextOutputSize(0, limit)), 0);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());  // the input size is capped well below 4 GiB
  std::size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    if (produced == out.size()) {
      if (out.size() == limit) break;
      out.resize(NextOutputSize(out.size(), limit));
    }
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) break;  // input exhausted
  }
  inflateEnd(&zs);
  if (produced > expected) return "the compressed data holds more than the header's file length";
  out.resize(produced);
  if (produced == expected) return std::nullopt;
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
    return "the zlib data is corrupt";
  if (rc == Z_STREAM_END) return "the compressed data is shorter than the header's file length";
  return "the zlib data is truncated";
}

// Decodes the LZMA payload of a ZWS movie to exactly `expected` bytes. The SWF layout keeps the 5 property
// bytes but drops the 8-byte uncompressed size of the .lzma ("alone") header; the decoder is given that
// header rebuilt from the SWF file length, then the payload.
std::optional<std::string> Unlzma(std::span<const std::uint8_t> props, std::span<const std::uint8_t> payload,
                                  std::size_t expected, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, 13> alone{};
  std::copy(props.begin(), props.end(), alone.begin());
  for (int i = 0; i < 8; ++i)
    alone[5 + i] = static_cast<std::uint8_t>((std::uint64_t{expected} >> (8 * i)) & 0xFF);

  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&ls, kLzmaMemLimit) != LZMA_OK) return "the LZMA decoder could not be initialised";
  out.assign(std::min(expected, NextOutputSize(0, expected)), 0);
  std::size_t produced = 0;
  lzma_ret rc = LZMA_OK;
  const std::array<std::span<const std::uint8_t>, 2> pieces = {std::span<const std::uint8_t>(alone), payload};
  for (std::size_t i = 0; i < pieces.size() && rc == LZMA_OK && produced < expected; ++i) {
    const bool last = i + 1 == pieces.size();
    ls.next_in = pieces[i].data();
    ls.avail_in = pieces[i].size();
    while (rc == LZMA_OK && produced < expected && (ls.avail_in != 0 || last)) {
      if (produced == out.size()) out.resize(NextOutputSize(out.size(), expected));
      ls.next_out = out.data() + produced;
      ls.avail_out = out.size() - produced;
      rc = lzma_code(&ls, last ? LZMA_FINISH : LZMA_RUN);
      produced = out.size() - ls.avail_out;
    }
  }
  lzma_end(&ls);
  out.resize(produced);
  if (produced == expected) return std::nullopt;
  switch (rc) {
    case LZMA_MEMLIMIT_ERROR:
    case LZMA_MEM_ERROR:
      return "the LZMA data needs too much memory to decode";
    case LZMA_FORMAT_ERROR:
    case LZMA_OPTIONS_ERROR:
      return "the LZMA properties are invalid";
    case LZMA_STREAM_END:
      return "the compressed data is shorter than the header's file length";
    case LZMA_BUF_ERROR:
      return "the LZMA data is truncated";
    default:
      return "the LZMA data is corrupt";
  }
}

struct TagInfo {
  std::uint16_t code = 0;
  std::size_t start = 0;  // offset of the tag header
  std::size_t body = 0;   // offset of the tag body
  std::size_t end = 0;    // one past the body
};

// Reads the tag at `at`, or says why it cannot be read.
std::optional<std::string> ReadTag(std::span<const std::uint8_t> swf, std::size_t at, TagInfo& tag) {
  if (swf.size() - at < 2) return "a tag header at offset " + std::to_string(at) + " runs past the end";
  const unsigned codeAndLength = swf[at] | unsigned{swf[at + 1]} << 8;
  tag.code = static_cast<std::uint16_t>(codeAndLength >> 6);
  tag.start = at;
  std::size_t length = codeAndLength & 0x3F;
  tag.body = at + 2;
  if (length == 0x3F) {
    if (swf.size() - tag.body < 4)
      return "a tag header at offset " + std::to_string(at) + " runs past the end";
    length = ReadU32(swf, tag.body);
    tag.body += 4;
  }
  if (length > swf.size() - tag.body)
    return "tag " + std::to_string(tag.code) + " at offset " + std::to_string(at) + " runs past the end";
  tag.end = tag.body + length;
  return std::nullopt;
}

// The uncompressed movie with what the rewriter learnt from its tag walk.
struct Movie {
  std::vector<std::uint8_t> owned;  // decompressed bytes (empty for FWS input, which is used in place)
  std::span<const std::uint8_t> bytes;
  int version = 0;
  std::size_t firstTag = 0;
  std::size_t insertAt = 0;  // after the leading header tags
  std::size_t tagsEnd = 0;   // end of the End tag, or of the last tag when there is none
  bool hasEnd = false;
  bool avm2 = false;
};

std::optional<std::string> ReadMovie(std::span<const std::uint8_t> input, Movie& movie) {
  if (input.size() < kSwfHeaderSize) return "the file is too short to be a movie";
  const std::uint8_t kind = input[0];
  if ((kind != 'F' && kind != 'C' && kind != 'Z') || input[1] != 'W' || input[2] != 'S')
    return "the file does not start with a movie signature (FWS, CWS or ZWS)";
  if (input.size() > kMaxSwfSize) return "the file is larger than 256 MiB";
  movie.version = input[3];
  const std::uint32_t fileLength = ReadU32(input, 4);
  if (fileLength > kMaxSwfSize) return "the header gives a file length over 256 MiB";
  if (fileLength < kSwfHeaderSize + 1) return "the header gives a file length too short for a movie";

  if (kind == 'F') {
    if (fileLength > input.size())
      return "the file is truncated: the header gives " + std::to_string(fileLength) +
             " bytes, the file has " + std::to_string(input.size());
    if (fileLength < input.size())
      return "the header gives a file length of " + std::to_string(fileLength) + " bytes, the file has " +
             std::to_string(input.size());
    movie.bytes = input;
  } else {
    const std::size_t expected = fileLength - kSwfHeaderSize;
    std::vector<std::uint8_t> body;
    std::optional<std::string> error;
    if (kind == 'C') {
      error = Inflate(input.subspan(kSwfHeaderSize), expected, body);
    } else {
      if (input.size() < kZwsHeaderSize) return "the LZMA movie header is truncated";
      const std::uint32_t packed = ReadU32(input, 8);
      std::span<const std::uint8_t> payload = input.subspan(kZwsHeaderSize);
      if (packed < payload.size()) payload = payload.first(packed);  // the rest is padding
      error = Unlzma(input.subspan(12, 5), payload, expected, body);
    }
    if (error) return "the movie cannot be decompressed: " + *error;
    movie.owned.reserve(fileLength);
    movie.owned.assign(input.begin(), input.begin() + kSwfHeaderSize);
    movie.owned.insert(movie.owned.end(), body.begin(), body.end());
    movie.bytes = movie.owned;
  }

  const auto swf = movie.bytes;
  const std::size_t rectBits = 5 + 4 * std::size_t{static_cast<unsigned>(swf[8] >> 3)};
  movie.firstTag = kSwfHeaderSize + (rectBits + 7) / 8 + 4;  // stage rectangle, frame rate, frame count
  if (movie.firstTag > swf.size()) return "the movie header is truncated";

  bool inHeader = true;
  movie.insertAt = movie.firstTag;
  std::size_t at = movie.firstTag;
  while (at < swf.size()) {
    TagInfo tag;
    if (auto error = ReadTag(swf, at, tag)) return "the movie is malformed: " + *error;
    if (inHeader && std::find(kHeaderTags.begin(), kHeaderTags.end(), tag.code) != kHeaderTags.end()) {
      movie.insertAt = tag.end;
    } else {
      inHeader = false;
    }
    if (tag.code == kTagFileAttributes && tag.end > tag.body &&
        (swf[tag.body] & kFileAttributesActionScript3))
      movie.avm2 = true;
    if (tag.code == kTagDoAbc || tag.code == kTagDoAbcOld) movie.avm2 = true;
    at = tag.end;
    if (tag.code == kTagEnd) {
      movie.hasEnd = true;
      break;  // players stop at End; anything after it is dropped
    }
  }
  movie.tagsEnd = at;
  return std::nullopt;
}

// A small AVM1 assembler for the bridge code.
class Avm1 {
 public:
  explicit Avm1(std::vector<std::uint8_t>& out) : out_(out) {}

  void Op(std::uint8_t code) { out_.push_back(code); }
  void PushString(std::string_view s) {
    Record(0x96, 2 + s.size(), [&] {
      out_.push_back(0);  // string
      out_.insert(out_.end(), s.begin(), s.end());
      out_.push_back(0);
    });
  }
  void PushInt(std::uint32_t v) {
    Record(0x96, 5, [&] {
      out_.push_back(7);  // integer
      AppendU32(out_, v);
    });
  }
  void PushNull() {
    Record(0x96, 1, [&] { out_.push_back(2); });
  }
  void GetVariable() { Op(0x1C); }
  void SetVariable() { Op(0x1D); }
  void GetMember() { Op(0x4E); }
  void CallFunction() { Op(0x3D); }
  void CallMethod() { Op(0x52); }
  void Pop() { Op(0x17); }
  void Return() { Op(0x3E); }
  void GetUrl2() {
    Record(0x9A, 1, [&] { out_.push_back(0); });
  }
  // An anonymous function; it is pushed on the stack. `body` appends the function's actions.
  template <typename Body>
  void DefineFunction(std::initializer_list<std::string_view> params, Body body) {
    std::vector<std::uint8_t> code;
    Avm1 inner(code);
    body(inner);
    std::size_t size = 1 + 2 + 2;  // empty name, parameter count, code size
    for (auto p : params) size += p.size() + 1;
    Record(0x9B, size, [&] {
      out_.push_back(0);
      AppendU16(out_, static_cast<unsigned>(params.size()));
      for (auto p : params) {
        out_.insert(out_.end(), p.begin(), p.end());
        out_.push_back(0);
      }
      AppendU16(out_, static_cast<unsigned>(code.size()));
    });
    out_.insert(out_.end(), code.begin(), code.end());
  }

 private:
  template <typename Payload>
  void Record(std::uint8_t code, std::size_t length, Payload payload) {
    out_.push_back(code);
    AppendU16(out_, static_cast<unsigned>(length));
    payload();
  }
  std::vector<std::uint8_t>& out_;
};

// Pushes flash.external.ExternalInterface (or a prefix of that path of `depth` names).
void PushFlashPath(Avm1& a, int depth) {
  static constexpr std::array<std::string_view, 3> kPath = {"flash", "external", "ExternalInterface"};
  a.PushString(kPath[0]);
  a.GetVariable();
  for (int i = 1; i < depth; ++i) {
    a.PushString(kPath[static_cast<std::size_t>(i)]);
    a.GetMember();
  }
}

// ASSetPropFlags(object, props, 0, 0x7F80): clears the version bits that hide members from older movies.
template <typename PushObject>
void ClearVersionFlags(Avm1& a, PushObject pushObject, std::optional<std::string_view> props) {
  a.PushInt(0x7F80);
  a.PushInt(0);
  if (props) {
    a.PushString(*props);
  } else {
    a.PushNull();
  }
  pushObject();
  a.PushInt(4);
  a.PushString("ASSetPropFlags");
  a.CallFunction();
  a.Pop();
}

// Parameter names nobody would give a movie variable: set(name, value) must not hit the function's own
// locals, as it would if a movie variable were called "n" or "v".
constexpr std::string_view kNameParam = "kelo_bridge_name";
constexpr std::string_view kValueParam = "kelo_bridge_value";

}  // namespace

std::vector<std::uint8_t> BridgeActions(int version) {
  std::vector<std::uint8_t> out;
  Avm1 a(out);
  if (version < 8) {
    // Older movies do not see the flash package; make it and its members visible.
    auto pushGlobal = [&] {
      if (version >= 6) {
        a.PushString("_global");
        a.GetVariable();
      } else {
        // SWF 5 has no _global; a function called with a null `this` gets the global object.
        a.PushNull();
        a.PushInt(1);
        a.DefineFunction({}, [](Avm1& f) {
          f.PushString("this");
          f.GetVariable();
          f.Return();
        });
        a.PushString("call");
        a.CallMethod();
      }
    };
    ClearVersionFlags(a, pushGlobal, "flash");
    for (int depth = 1; depth <= 3; ++depth)
      ClearVersionFlags(
          a, [&] { PushFlashPath(a, depth); }, std::nullopt);
  }
  // fscommand(kBridgeReadyCommand, ExternalInterface.addCallback("SetVariable", null, function (n, v) {...}))
  a.PushString("FSCommand:" + std::string(kBridgeReadyCommand));
  a.DefineFunction({kNameParam, kValueParam}, [](Avm1& f) {
    f.PushString(kNameParam);
    f.GetVariable();
    f.PushString(kValueParam);
    f.GetVariable();
    f.SetVariable();
  });
  a.PushNull();
  a.PushString(kBridgeCallbackName);
  a.PushInt(3);
  PushFlashPath(a, 3);
  a.PushString("addCallback");
  a.CallMethod();
  a.GetUrl2();
  a.Op(0);  // ActionEnd
  return out;
}

SwfRewriteResult RewriteSwf(std::span<const std::uint8_t> input) {
  Movie movie;
  if (auto error = ReadMovie(input, movie)) return Refuse(*error);
  if (movie.avm2) {
    return {SwfRewriteStatus::Avm2Unchanged, "ActionScript 3 movie", {input.begin(), input.end()}};
  }
  if (movie.version < kMinBridgeSwfVersion || movie.version > kMaxBridgeSwfVersion) {
    return Refuse("SWF version " + std::to_string(movie.version) + " is not supported (versions " +
                  std::to_string(kMinBridgeSwfVersion) + " to " + std::to_string(kMaxBridgeSwfVersion) + ")");
  }

  const std::vector<std::uint8_t> actions = BridgeActions(movie.version);
  const auto swf = movie.bytes;
  SwfRewriteResult result{SwfRewriteStatus::Patched, {}, {}};
  auto& out = result.bytes;
  out.reserve(movie.tagsEnd + actions.size() + 16);
  out.assign(swf.begin(), swf.begin() + kSwfHeaderSize);
  out[0] = 'F';  // the length is filled in at the end
  out.insert(out.end(), swf.begin() + kSwfHeaderSize,
             swf.begin() + static_cast<std::ptrdiff_t>(movie.insertAt));
  // DoAction with a long header, so the length field never depends on the code size.
  AppendU16(out, kTagDoAction << 6 | 0x3F);
  AppendU32(out, static_cast<std::uint32_t>(actions.size()));
  out.insert(out.end(), actions.begin(), actions.end());
  out.insert(out.end(), swf.begin() + static_cast<std::ptrdiff_t>(movie.insertAt),
             swf.begin() + static_cast<std::ptrdiff_t>(movie.tagsEnd));
  if (!movie.hasEnd) AppendU16(out, kTagEnd);
  const auto length = static_cast<std::uint32_t>(out.size());  // below kMaxSwfSize plus a few hundred bytes
  for (int i = 0; i < 4; ++i)
    out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  return result;
}

}  // namespace kelo
