#include "webplayer/SwfRewriter.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <system_error>

#include "swf/Avm1.h"
#include "swf/Decompressor.h"
#include "swf/Reader.h"
#include "swf/Writer.h"

namespace kelo {

namespace {

using Avm1 = swf::Avm1<>;

// Tags that describe the file rather than frame 1's content; the bridge goes after the leading run of them.
constexpr std::array<std::uint16_t, 10> kHeaderTags = {
    swf::kTagFileAttributes, swf::kTagMetadata,        swf::kTagSetBackgroundColor, swf::kTagScriptLimits,
    swf::kTagEnableDebugger, swf::kTagEnableDebugger2, swf::kTagProductInfo,        swf::kTagProtect,
    swf::kTagDebugId,        swf::kTagEnableTelemetry,
};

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

// Whether the tags of the movie, or of its sprites, may make a sound.
bool MaySound(const swf::Movie& movie) {
  return swf::AnyTag(movie.bytes, movie.firstTag, movie.tagsEnd,
                     [](const swf::Tag& tag, std::span<const std::uint8_t> body) {
                       const auto among = [&](const auto& codes) {
                         return std::find(codes.begin(), codes.end(), tag.code) != codes.end();
                       };
                       return among(kSoundSourceTags) || (among(kActionTags) && NamesSound(body));
                     });
}

// What the rewriter learns from the movie's tags.
struct Layout {
  std::size_t insertAt = 0;  // after the leading header tags
  bool hasContent = false;   // a tag other than End after the leading header tags
  bool avm2 = false;
};

Layout LayoutOf(const swf::Movie& movie) {
  Layout layout;
  layout.insertAt = movie.firstTag;
  const auto bytes = movie.bytes;
  bool inHeader = true;
  for (std::size_t at = movie.firstTag; at < movie.tagsEnd;) {
    swf::Tag tag;
    if (swf::ReadTag(bytes, at, tag)) break;  // the reader ended the tags before one that does not fit
    if (inHeader && std::find(kHeaderTags.begin(), kHeaderTags.end(), tag.code) != kHeaderTags.end()) {
      layout.insertAt = tag.end;
    } else {
      inHeader = false;
      if (tag.code != swf::kTagEnd) layout.hasContent = true;
    }
    if (tag.code == swf::kTagFileAttributes && tag.end > tag.body &&
        (bytes[tag.body] & swf::kFileAttributesActionScript3))
      layout.avm2 = true;
    if (tag.code == swf::kTagDoAbc || tag.code == swf::kTagDoAbcOld) layout.avm2 = true;
    at = tag.end;
  }
  return layout;
}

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
void SetPropFlags(Avm1& a, PushObject pushObject, std::optional<std::string_view> props, std::int32_t set,
                  std::int32_t clear) {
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
constexpr std::int32_t kVersionBits = 0x7F80;
constexpr std::int32_t kVisibleFromSwf8 = 0x1000;

// Parameter names nobody would give a movie variable: set(name, value) must not hit the function's own
// locals, as it would if a movie variable were called "n" or "v".
constexpr std::string_view kNameParam = "kelo_bridge_name";
constexpr std::string_view kValueParam = "kelo_bridge_value";

// fscommand(kBridgeReadyCommand, ExternalInterface.addCallback("SetVariable", null,
//     function (n, v) { set(n, v.substr(kBridgeValueMark.size())); }))
void RegisterCallback(Avm1& a) {
  a.PushString("FSCommand:" + std::string(kBridgeReadyCommand));
  a.DefineFunction({kNameParam, kValueParam}, [](Avm1& f) {
    f.PushString(kNameParam);
    f.GetVariable();
    f.PushInt(static_cast<std::int32_t>(kBridgeValueMark.size()));
    f.PushInt(1);
    f.PushString(kValueParam);
    f.GetVariable();
    f.PushString("substr");
    f.CallMethod();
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
  Avm1 a(version);
  if (version >= 8) {
    RegisterCallback(a);
    return a.End().Bytes();
  }
  // Older movies do not see the flash package. The bridge makes "flash" visible for as long as it needs it
  // and hides it again, so that the movie's own code finds what it always found; the members below it are
  // reached through "flash" only. A movie that already sees "flash" keeps seeing it.
  auto pushGlobal = [&](Avm1& code) {
    if (version >= 6) {
      code.PushString("_global").GetVariable();
    } else {
      // SWF 5 has no _global; a function called with a null `this` gets the global object.
      code.PushNull().PushInt(1);
      code.DefineFunction({}, [](Avm1& f) { f.PushString("this").GetVariable().Return(); });
      code.PushString("call").CallMethod();
    }
  };
  auto revealMembersAndRegister = [&](Avm1& code) {
    for (int depth = 1; depth <= 3; ++depth)
      SetPropFlags(code, [&] { PushFlashPath(code, depth); }, std::nullopt, 0, kVersionBits);
    RegisterCallback(code);
  };
  Avm1 visible(version);  // "flash" is visible already
  revealMembersAndRegister(visible);
  Avm1 hidden(version);  // reveal "flash", register, hide it again, then skip `visible`
  SetPropFlags(hidden, [&] { pushGlobal(hidden); }, "flash", 0, kVersionBits);
  revealMembersAndRegister(hidden);
  SetPropFlags(hidden, [&] { pushGlobal(hidden); }, "flash", kVisibleFromSwf8, 0);
  hidden.Jump(visible.Bytes().size());

  // if (global.flash) skip `hidden`
  pushGlobal(a);
  a.PushString("flash").GetMember().If(hidden.Bytes().size());
  return a.Append(hidden).Append(visible).End().Bytes();
}

Result<RewrittenSwf> RewriteSwf(std::span<const std::uint8_t> input) {
  const auto header = swf::ReadHeader(input);
  if (header && header->compression == swf::Compression::Lzma && header->version != 0 &&
      !swf::CanDecodeLzma()) {
    // A build without an LZMA decoder (Windows) leaves an LZMA-compressed movie to the emulator, which
    // plays it without the bridge.
    return RewrittenSwf{SwfRewriteOutcome::Unchanged,
                        "an LZMA-compressed movie, played as it is (this build has no LZMA decoder)",
                        {input.begin(), input.end()},
                        header->version,
                        {}};
  }
  swf::Movie movie;
  if (auto error = swf::ReadMovie(input, kMaxSwfSize, movie)) {
    return Status{
        error->kind == swf::ReadError::Kind::TooLarge ? StatusCode::TooLarge : StatusCode::Malformed,
        std::move(error->reason)};
  }
  const Layout layout = LayoutOf(movie);
  const bool silent = !layout.avm2 && !MaySound(movie);
  auto unchanged = [&](SwfRewriteOutcome outcome, std::string reason) {
    return RewrittenSwf{outcome,       std::move(reason),        {input.begin(), input.end()},
                        movie.version, std::move(movie.warning), silent};
  };
  if (layout.avm2) return unchanged(SwfRewriteOutcome::Avm2Unchanged, "ActionScript 3 movie");
  if (movie.version < kMinBridgeSwfVersion) {
    return unchanged(SwfRewriteOutcome::Unchanged,
                     "SWF version " + std::to_string(movie.version) +
                         " has no ActionScript functions for the SetVariable bridge (it needs version " +
                         std::to_string(kMinBridgeSwfVersion) + " or later)");
  }
  if (!layout.hasContent) {
    // Nothing follows the header tags: no frame would ever run the bridge.
    return unchanged(SwfRewriteOutcome::Unchanged,
                     "the movie has no frame for the SetVariable bridge to run in");
  }

  const std::vector<std::uint8_t> actions = BridgeActions(movie.version);
  const auto bytes = movie.bytes;
  RewrittenSwf result{SwfRewriteOutcome::Patched, {}, {}, movie.version, std::move(movie.warning), silent};
  auto& out = result.bytes;
  out.reserve(movie.tagsEnd + actions.size() + 16);
  swf::AppendFileHeader(out, swf::Compression::None, movie.version, 0);  // the length is set at the end
  out.insert(out.end(), bytes.begin() + swf::kHeaderSize,
             bytes.begin() + static_cast<std::ptrdiff_t>(layout.insertAt));
  swf::AppendTagHeader(out, swf::kTagDoAction, actions.size(), /*longForm=*/true);
  out.insert(out.end(), actions.begin(), actions.end());
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.insertAt),
             bytes.begin() + static_cast<std::ptrdiff_t>(movie.tagsEnd));
  if (!movie.hasEnd) swf::AppendU16(out, swf::kTagEnd);
  swf::SetFileLength(out);  // below kMaxSwfSize plus a few hundred bytes
  return result;
}

Result<std::vector<uint8_t>> ReadFileWithinSwfLimit(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Status::System(ec.value(), "cannot read " + path.string());
  if (size > kMaxSwfSize) return Status(StatusCode::TooLarge, "the file is larger than 256 MiB");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
    return Status(StatusCode::Io, "cannot read " + path.string());
  return data;
}

}  // namespace kelo
