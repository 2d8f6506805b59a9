#include "player/SwfRewriter.h"

#ifdef KELO_SWF_LZMA
#include <lzma.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "player/SwfFormat.h"

namespace kelo {

namespace {

using swf::AppendU16;
using swf::AppendU32;

constexpr std::uint8_t kFileAttributesActionScript3 = 0x08;

// Tags that describe the file rather than frame 1's content; the bridge goes after the leading run of them.
constexpr std::array<std::uint16_t, 10> kHeaderTags = {
    swf::kTagFileAttributes, swf::kTagMetadata,        swf::kTagSetBackgroundColor, swf::kTagScriptLimits,
    swf::kTagEnableDebugger, swf::kTagEnableDebugger2, swf::kTagProductInfo,        swf::kTagProtect,
    swf::kTagDebugId,        swf::kTagEnableTelemetry,
};

constexpr std::size_t kSwfHeaderSize = 8;   // signature, version, file length
constexpr std::size_t kZwsHeaderSize = 17;  // + compressed length, LZMA properties
#ifdef KELO_SWF_LZMA
constexpr std::uint64_t kLzmaMemLimit = std::uint64_t{128} << 20;
#endif

std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

Status Malformed(std::string reason) { return {StatusCode::Malformed, std::move(reason)}; }
Status TooLarge(std::string reason) { return {StatusCode::TooLarge, std::move(reason)}; }

// Output grows as data arrives rather than trusting the header's length up front, so a small hostile file
// that claims 256 MiB costs only what it really expands to.
std::size_t NextOutputSize(std::size_t current, std::size_t limit) {
  return std::min(limit, std::max<std::size_t>(current * 2, 64 * 1024));
}

// Inflates a zlib stream to at most `limit` bytes, keeping what decompresses before the stream ends or
// breaks, as players do. Says why it stopped short of `limit`, if it did.
std::optional<std::string> Inflate(std::span<const std::uint8_t> in, std::size_t limit,
                                   std::vector<std::uint8_t>& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return "zlib could not be initialised";
  out.assign(NextOutputSize(0, limit), 0);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());  // the input size is capped well below 4 GiB
  std::size_t produced = 0;
  int rc = Z_OK;
  while (produced < limit) {
    if (produced == out.size()) out.resize(NextOutputSize(out.size(), limit));
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) break;  // input exhausted
  }
  inflateEnd(&zs);
  out.resize(produced);
  if (produced == limit) return std::nullopt;
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
    return "the zlib data is corrupt";
  if (rc == Z_STREAM_END) return "the compressed data ends early";
  return "the zlib data is truncated";
}

#ifdef KELO_SWF_LZMA
// Decodes the LZMA payload of a ZWS movie to at most `limit` bytes, keeping what decodes. The SWF layout
// keeps the 5 property bytes but drops the 8-byte uncompressed size of the .lzma ("alone") header; the
// decoder is given that header rebuilt from `limit`, then the payload.
std::optional<std::string> Unlzma(std::span<const std::uint8_t> props, std::span<const std::uint8_t> payload,
                                  std::size_t limit, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, 13> alone{};
  std::copy(props.begin(), props.end(), alone.begin());
  for (std::size_t i = 0; i < 8; ++i)
    alone[5 + i] = static_cast<std::uint8_t>((std::uint64_t{limit} >> (8 * i)) & 0xFF);

  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&ls, kLzmaMemLimit) != LZMA_OK) return "the LZMA decoder could not be initialised";
  out.assign(NextOutputSize(0, limit), 0);
  std::size_t produced = 0;
  lzma_ret rc = LZMA_OK;
  const std::array<std::span<const std::uint8_t>, 2> pieces = {std::span<const std::uint8_t>(alone), payload};
  for (std::size_t i = 0; i < pieces.size() && rc == LZMA_OK && produced < limit; ++i) {
    const bool last = i + 1 == pieces.size();
    ls.next_in = pieces[i].data();
    ls.avail_in = pieces[i].size();
    while (rc == LZMA_OK && produced < limit && (ls.avail_in != 0 || last)) {
      if (produced == out.size()) out.resize(NextOutputSize(out.size(), limit));
      ls.next_out = out.data() + produced;
      ls.avail_out = out.size() - produced;
      rc = lzma_code(&ls, last ? LZMA_FINISH : LZMA_RUN);
      produced = out.size() - ls.avail_out;
    }
  }
  lzma_end(&ls);
  out.resize(produced);
  if (produced == limit) return std::nullopt;
  switch (rc) {
    case LZMA_MEMLIMIT_ERROR:
    case LZMA_MEM_ERROR:
      return "the LZMA data needs too much memory to decode";
    case LZMA_FORMAT_ERROR:
    case LZMA_OPTIONS_ERROR:
      return "the LZMA properties are invalid";
    case LZMA_STREAM_END:
      return "the compressed data ends early";
    case LZMA_BUF_ERROR:
      return "the LZMA data is truncated";
    default:
      return "the LZMA data is corrupt";
  }
}
#endif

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

// Tags that make or bring sound: the sound tags, video (which may carry sound), and imported assets (which
// may be sounds).
constexpr std::array<std::uint16_t, 11> kSoundSourceTags = {
    swf::kTagDefineSound,     swf::kTagStartSound,        swf::kTagDefineButtonSound,
    swf::kTagSoundStreamHead, swf::kTagSoundStreamBlock,  swf::kTagSoundStreamHead2,
    swf::kTagStartSound2,     swf::kTagDefineVideoStream, swf::kTagVideoFrame,
    swf::kTagImportAssets,    swf::kTagImportAssets2,
};
// Tags whose bodies hold AVM1 actions (with the names they use as strings).
constexpr std::array<std::uint16_t, 6> kActionTags = {
    swf::kTagDoAction,      swf::kTagDoInitAction, swf::kTagDefineButton,
    swf::kTagDefineButton2, swf::kTagPlaceObject2, swf::kTagPlaceObject3,
};
// Names an action uses to load or attach sound; AVM1 names are case-insensitive before SWF 7.
constexpr std::array<std::string_view, 3> kSoundActionNames = {"loadsound", "netstream", "attachaudio"};

bool NamesSound(std::span<const std::uint8_t> body) {
  for (const std::string_view name : kSoundActionNames) {
    auto same = [](std::uint8_t b, char c) { return (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b) == c; };
    if (std::search(body.begin(), body.end(), name.begin(), name.end(), same) != body.end()) return true;
  }
  return false;
}

// Whether the tags in swf[at, end) (a movie's or a sprite's) may make a sound.
bool MaySound(std::span<const std::uint8_t> swf, std::size_t at, std::size_t end, int depth = 0) {
  while (at < end) {
    TagInfo tag;
    if (ReadTag(swf.first(end), at, tag)) return false;  // the player stops at a tag that does not fit
    const auto body = swf.subspan(tag.body, tag.end - tag.body);
    if (std::find(kSoundSourceTags.begin(), kSoundSourceTags.end(), tag.code) != kSoundSourceTags.end())
      return true;
    if (std::find(kActionTags.begin(), kActionTags.end(), tag.code) != kActionTags.end() && NamesSound(body))
      return true;
    constexpr std::size_t kSpriteHeader = 4;  // sprite id, frame count
    if (tag.code == swf::kTagDefineSprite && depth < 4 && body.size() > kSpriteHeader &&
        MaySound(swf, tag.body + kSpriteHeader, tag.end, depth + 1))
      return true;
    if (tag.code == swf::kTagEnd) return false;
    at = tag.end;
  }
  return false;
}

// The uncompressed movie with what the rewriter learnt from its tag walk.
struct Movie {
  std::vector<std::uint8_t> owned;      // decompressed bytes (empty for FWS input, which is used in place)
  std::span<const std::uint8_t> bytes;  // header and tags, as far as the player reads them
  int version = 0;
  std::size_t firstTag = 0;
  std::size_t insertAt = 0;  // after the leading header tags
  std::size_t tagsEnd = 0;   // end of the End tag, or of the last whole tag when there is none
  bool hasEnd = false;
  bool hasContent = false;  // a tag other than End after the leading header tags
  bool avm2 = false;
  std::string warning;  // what the player tolerates in this file; empty when it is well formed
};

void Warn(Movie& movie, const std::string& what) {
  if (!movie.warning.empty()) movie.warning += "; ";
  movie.warning += what;
}

// Reads the movie as the web player does: the header's length bounds what is read, a file or a compressed
// stream that ends before it gives what there is, and the tag list ends at End or before the first tag
// that does not fit. Only a file without a movie signature or a header that cannot be read is refused.
Status ReadMovie(std::span<const std::uint8_t> input, Movie& movie) {
  if (input.size() < kSwfHeaderSize) return Malformed("the file is too short to be a movie");
  const std::uint8_t kind = input[0];
  if ((kind != 'F' && kind != 'C' && kind != 'Z') || input[1] != 'W' || input[2] != 'S')
    return Malformed("the file does not start with a movie signature (FWS, CWS or ZWS)");
  if (input.size() > kMaxSwfSize) return TooLarge("the file is larger than 256 MiB");
  movie.version = input[3];
  if (movie.version == 0) return Malformed("the header gives SWF version 0, which players refuse");
  const std::uint32_t fileLength = ReadU32(input, 4);
  if (fileLength < kSwfHeaderSize + 1)
    return Malformed("the header gives a file length too short for a movie");
  // A length over the limit is refused at once, before anything is decompressed or copied: a header
  // claiming gigabytes is a decompression bomb or a movie no player shows, never a scene.
  if (fileLength > kMaxSwfSize) {
    return TooLarge("the header gives a length of " + std::to_string(fileLength) +
                    " bytes, more than 256 MiB");
  }
  const std::size_t length = fileLength;

  if (kind == 'F') {
    movie.bytes = input.first(std::min(length, input.size()));
    if (fileLength < input.size())
      Warn(movie, "the file has " + std::to_string(input.size() - fileLength) +
                      " bytes after the length its header gives; they are not played");
  } else {
    const std::size_t limit = length - kSwfHeaderSize;
    std::vector<std::uint8_t> body;
    std::optional<std::string> error;
    if (kind == 'C') {
      error = Inflate(input.subspan(kSwfHeaderSize), limit, body);
    } else if (input.size() < kZwsHeaderSize) {
      return Malformed("the LZMA movie header is truncated");
    } else {
      const std::uint32_t packed = ReadU32(input, 8);
      std::span<const std::uint8_t> payload = input.subspan(kZwsHeaderSize);
      if (packed < payload.size()) payload = payload.first(packed);  // the rest is padding
#ifdef KELO_SWF_LZMA
      error = Unlzma(input.subspan(12, 5), payload, limit, body);
#else
      error = "this build has no LZMA decoder";
#endif
    }
    if (error) {
      if (body.empty()) return Malformed("the movie cannot be decompressed: " + *error);
      Warn(movie, "only " + std::to_string(body.size()) + " of the " + std::to_string(fileLength - 8) +
                      " bytes the header gives decompress (" + *error + "); the rest is not played");
    }
    movie.owned.reserve(kSwfHeaderSize + body.size());
    movie.owned.assign(input.begin(), input.begin() + kSwfHeaderSize);
    movie.owned.insert(movie.owned.end(), body.begin(), body.end());
    movie.bytes = movie.owned;
  }
  if (movie.bytes.size() > kMaxSwfSize) return TooLarge("the movie is larger than 256 MiB");
  if (kind == 'F' && movie.bytes.size() < fileLength)
    Warn(movie, "the file ends " + std::to_string(fileLength - movie.bytes.size()) +
                    " bytes before the length its header gives");

  const auto swf = movie.bytes;
  if (swf.size() == kSwfHeaderSize) return Malformed("the movie header is truncated");
  const std::size_t rectBits = 5 + 4 * std::size_t{static_cast<unsigned>(swf[8] >> 3)};
  movie.firstTag = kSwfHeaderSize + (rectBits + 7) / 8 + 4;  // stage rectangle, frame rate, frame count
  if (movie.firstTag > swf.size()) return Malformed("the movie header is truncated");

  bool inHeader = true;
  movie.insertAt = movie.firstTag;
  std::size_t at = movie.firstTag;
  while (at < swf.size()) {
    TagInfo tag;
    if (auto error = ReadTag(swf, at, tag)) {
      Warn(movie, *error + "; the movie ends before it");
      break;
    }
    if (inHeader && std::find(kHeaderTags.begin(), kHeaderTags.end(), tag.code) != kHeaderTags.end()) {
      movie.insertAt = tag.end;
    } else {
      inHeader = false;
      if (tag.code != swf::kTagEnd) movie.hasContent = true;
    }
    if (tag.code == swf::kTagFileAttributes && tag.end > tag.body &&
        (swf[tag.body] & kFileAttributesActionScript3))
      movie.avm2 = true;
    if (tag.code == swf::kTagDoAbc || tag.code == swf::kTagDoAbcOld) movie.avm2 = true;
    at = tag.end;
    if (tag.code == swf::kTagEnd) {
      movie.hasEnd = true;
      break;  // players stop at End; anything after it is dropped
    }
  }
  movie.tagsEnd = at;
  if (!movie.hasEnd && at == swf.size()) Warn(movie, "the movie has no End tag");
  return {};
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
  // Branches over the next `bytes` bytes of code: If when the popped value is true, Jump always.
  void If(std::size_t bytes) { Branch(0x9D, bytes); }
  void Jump(std::size_t bytes) { Branch(0x99, bytes); }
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
  void Branch(std::uint8_t code, std::size_t bytes) {
    Record(code, 2, [&] { AppendU16(out_, static_cast<unsigned>(bytes)); });  // bridge blocks are small
  }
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

// ASSetPropFlags(object, props, set, clear): changes the attribute bits of the named members (all when
// props is null), among them the version bits that hide a member from older movies.
template <typename PushObject>
void SetPropFlags(Avm1& a, PushObject pushObject, std::optional<std::string_view> props, std::uint32_t set,
                  std::uint32_t clear) {
  a.PushInt(clear);
  a.PushInt(set);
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

// All the version bits of a member's attributes, and the one the player gives "flash" (visible from SWF 8).
constexpr std::uint32_t kVersionBits = 0x7F80;
constexpr std::uint32_t kVisibleFromSwf8 = 0x1000;

// Parameter names nobody would give a movie variable: set(name, value) must not hit the function's own
// locals, as it would if a movie variable were called "n" or "v".
constexpr std::string_view kNameParam = "kelo_bridge_name";
constexpr std::string_view kValueParam = "kelo_bridge_value";

// fscommand(kBridgeReadyCommand, ExternalInterface.addCallback("SetVariable", null, function (n, v) {...}))
void RegisterCallback(Avm1& a) {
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
}

}  // namespace

std::vector<std::uint8_t> BridgeActions(int version) {
  std::vector<std::uint8_t> out;
  Avm1 a(out);
  if (version >= 8) {
    RegisterCallback(a);
    a.Op(0);  // ActionEnd
    return out;
  }
  // Older movies do not see the flash package. The bridge makes "flash" visible for as long as it needs it
  // and hides it again, so that the movie's own code finds what it always found; the members below it are
  // reached through "flash" only. A movie that already sees "flash" keeps seeing it.
  auto pushGlobal = [&](Avm1& code) {
    if (version >= 6) {
      code.PushString("_global");
      code.GetVariable();
    } else {
      // SWF 5 has no _global; a function called with a null `this` gets the global object.
      code.PushNull();
      code.PushInt(1);
      code.DefineFunction({}, [](Avm1& f) {
        f.PushString("this");
        f.GetVariable();
        f.Return();
      });
      code.PushString("call");
      code.CallMethod();
    }
  };
  auto revealMembersAndRegister = [&](Avm1& code) {
    for (int depth = 1; depth <= 3; ++depth)
      SetPropFlags(code, [&] { PushFlashPath(code, depth); }, std::nullopt, 0, kVersionBits);
    RegisterCallback(code);
  };
  std::vector<std::uint8_t> visible;  // "flash" is visible already
  Avm1 v(visible);
  revealMembersAndRegister(v);
  std::vector<std::uint8_t> hidden;  // reveal "flash", register, hide it again, then skip `visible`
  Avm1 h(hidden);
  SetPropFlags(h, [&] { pushGlobal(h); }, "flash", 0, kVersionBits);
  revealMembersAndRegister(h);
  SetPropFlags(h, [&] { pushGlobal(h); }, "flash", kVisibleFromSwf8, 0);
  h.Jump(visible.size());

  // if (global.flash) skip `hidden`
  pushGlobal(a);
  a.PushString("flash");
  a.GetMember();
  a.If(hidden.size());
  out.insert(out.end(), hidden.begin(), hidden.end());
  out.insert(out.end(), visible.begin(), visible.end());
  a.Op(0);  // ActionEnd
  return out;
}

Result<RewrittenSwf> RewriteSwf(std::span<const std::uint8_t> input) {
#ifndef KELO_SWF_LZMA
  // A build without an LZMA decoder (Windows) leaves an LZMA-compressed movie to the emulator, which
  // plays it without the bridge.
  if (input.size() >= kSwfHeaderSize && input[0] == 'Z' && input[1] == 'W' && input[2] == 'S' &&
      input[3] != 0) {
    return RewrittenSwf{SwfRewriteOutcome::Unchanged,
                        "an LZMA-compressed movie, played as it is (this build has no LZMA decoder)",
                        {input.begin(), input.end()},
                        input[3],
                        {}};
  }
#endif
  Movie movie;
  if (Status read = ReadMovie(input, movie); !read) return read;
  const bool silent = !movie.avm2 && !MaySound(movie.bytes, movie.firstTag, movie.tagsEnd);
  auto unchanged = [&](SwfRewriteOutcome outcome, std::string reason) {
    return RewrittenSwf{outcome,       std::move(reason),        {input.begin(), input.end()},
                        movie.version, std::move(movie.warning), silent};
  };
  if (movie.avm2) return unchanged(SwfRewriteOutcome::Avm2Unchanged, "ActionScript 3 movie");
  if (movie.version < kMinBridgeSwfVersion) {
    return unchanged(SwfRewriteOutcome::Unchanged,
                     "SWF version " + std::to_string(movie.version) +
                         " has no ActionScript functions for the SetVariable bridge (it needs version " +
                         std::to_string(kMinBridgeSwfVersion) + " or later)");
  }
  if (!movie.hasContent) {
    // Nothing follows the header tags: no frame would ever run the bridge.
    return unchanged(SwfRewriteOutcome::Unchanged,
                     "the movie has no frame for the SetVariable bridge to run in");
  }

  const std::vector<std::uint8_t> actions = BridgeActions(movie.version);
  const auto swf = movie.bytes;
  RewrittenSwf result{SwfRewriteOutcome::Patched, {}, {}, movie.version, std::move(movie.warning), silent};
  auto& out = result.bytes;
  out.reserve(movie.tagsEnd + actions.size() + 16);
  out.assign(swf.begin(), swf.begin() + kSwfHeaderSize);
  out[0] = 'F';  // the length is filled in at the end
  out.insert(out.end(), swf.begin() + kSwfHeaderSize,
             swf.begin() + static_cast<std::ptrdiff_t>(movie.insertAt));
  swf::AppendTagHeader(out, swf::kTagDoAction, actions.size(), /*longForm=*/true);
  out.insert(out.end(), actions.begin(), actions.end());
  out.insert(out.end(), swf.begin() + static_cast<std::ptrdiff_t>(movie.insertAt),
             swf.begin() + static_cast<std::ptrdiff_t>(movie.tagsEnd));
  if (!movie.hasEnd) AppendU16(out, swf::kTagEnd);
  const auto length = static_cast<std::uint32_t>(out.size());  // below kMaxSwfSize plus a few hundred bytes
  for (int i = 0; i < 4; ++i)
    out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  return result;
}

}  // namespace kelo
