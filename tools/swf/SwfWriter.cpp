#include "tools/swf/SwfWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "framework/Text.h"

namespace kelo {

namespace {

constexpr int kTwipsPerPixel = 20;

std::int32_t Twips(double pixels) { return static_cast<std::int32_t>(std::lround(pixels * kTwipsPerPixel)); }

using swf::SignedBits;

// The writer's bytes, with the colours of this writer's types.
class Bytes : public swf::ByteWriter {
 public:
  void Rgb(SwfColor c) {
    U8(c.r);
    U8(c.g);
    U8(c.b);
  }
  void Rgba(SwfColor c) {
    Rgb(c);
    U8(c.a);
  }
};

SwfColor Mix(SwfColor c, SwfColor with, double amount) {
  auto mix = [&](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * amount));
  };
  return {mix(c.r, with.r), mix(c.g, with.g), mix(c.b, with.b), c.a};
}

// Rectangle shape (0, 0)–(w, h) in twips, filled with style 1 and outlined with line style 1 if any.
std::vector<std::uint8_t> RectangleShape(std::uint16_t id, std::int32_t w, std::int32_t h, SwfColor fill,
                                         std::optional<SwfColor> line, std::int32_t lineWidth) {
  Bytes b;
  b.U16(id);
  const std::int32_t pad = line ? (lineWidth + 1) / 2 : 0;
  b.Rect(-pad, w + pad, -pad, h + pad);
  b.U8(1);     // fill styles
  b.U8(0x00);  // solid
  b.Rgba(fill);
  b.U8(line ? 1 : 0);  // line styles
  if (line) {
    b.U16(static_cast<unsigned>(lineWidth));
    b.Rgba(*line);
  }
  const int fillBits = 1, lineBits = line ? 1 : 0;
  b.Bits(static_cast<std::uint32_t>(fillBits), 4);
  b.Bits(static_cast<std::uint32_t>(lineBits), 4);
  // Style change: move to (0, 0), fill style 1, line style 1.
  b.Bits(0, 1);  // not an edge
  b.Bits(0, 1);  // no new styles
  b.Bits(line ? 1 : 0, 1);
  b.Bits(1, 1);  // fill style 1
  b.Bits(0, 1);  // no fill style 0
  b.Bits(1, 1);  // move to
  b.Bits(1, 5);  // move bits
  b.SBits(0, 1);
  b.SBits(0, 1);
  b.Bits(1, static_cast<int>(fillBits));
  if (line) b.Bits(1, lineBits);
  // Four sides, clockwise on screen, each of straight edges. An edge's delta field holds at most 17 bits,
  // so a side longer than 65535 twips (3276 px) is drawn as several edges.
  constexpr std::int32_t kLongestEdge = 65535;
  const std::int32_t sides[4][2] = {{w, 0}, {0, h}, {-w, 0}, {0, -h}};
  for (const auto& side : sides) {
    const bool vertical = side[0] == 0;
    std::int32_t left = vertical ? side[1] : side[0];
    do {
      const std::int32_t delta = std::clamp(left, -kLongestEdge, kLongestEdge);
      left -= delta;
      const int n = std::max(2, SignedBits(delta));
      b.Bits(1, 1);  // edge
      b.Bits(1, 1);  // straight
      b.Bits(static_cast<std::uint32_t>(n - 2), 4);
      b.Bits(0, 1);  // not a general line
      b.Bits(vertical ? 1 : 0, 1);
      b.SBits(delta, n);
    } while (left != 0);
  }
  b.Bits(0, 6);  // end of shape
  return b.Out();
}

}  // namespace

// ---- SwfMovie

SwfMovie::SwfMovie(int width, int height, double frameRate, int version)
    : width_(width), height_(height), version_(version), frameRate_(0) {
  if (version < 1 || version > 255) throw Error("the SWF version must be 1 to 255");
  if (width <= 0 || height <= 0 || width > 8191 || height > 8191)
    throw Error("the stage size is out of range");
  if (!(frameRate > 0 && frameRate < 256)) throw Error("the frame rate must be above 0 and below 256");
  frameRate_ = static_cast<std::uint16_t>(std::lround(frameRate * 256));  // 8.8 fixed point
}

void SwfMovie::SetBackground(SwfColor color) { background_ = color; }

std::uint16_t SwfMovie::NewId() {
  if (nextId_ == 0xFFFF) throw Error("the movie has too many characters");
  return nextId_++;
}

std::string SwfMovie::Encode(std::string_view utf8) const {
  if (utf8.find('\0') != std::string_view::npos) throw Error("a movie string holds a NUL character");
  if (version_ < 6) {
    for (char c : utf8)
      if (static_cast<unsigned char>(c) >= 0x80)
        throw Error("SWF 5 movies hold ASCII text only: \"" + std::string(utf8) + "\"");
  }
  return std::string(utf8);
}

void SwfMovie::AddTag(std::uint16_t code, const std::vector<std::uint8_t>& body) {
  AppendSwfTag(tags_, code, body);
  frameOpen_ = true;
}

void SwfMovie::Place(std::uint16_t id, double x, double y, std::string_view name) {
  Bytes b;
  b.U8(name.empty() ? 0x06 : 0x26);  // has matrix, has character (, has name)
  b.U16(nextDepth_++);
  b.U16(id);
  b.TranslateMatrix(Twips(x), Twips(y));
  if (!name.empty()) {
    b.Str(Encode(name));
  }
  AddTag(swf::kTagPlaceObject2, b.Out());
}

std::uint16_t SwfMovie::FontId(const SwfTextStyle& style) {
  const auto key = std::make_tuple(style.font, style.bold, style.italic);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  const std::string name = Encode(style.font);
  if (name.empty() || name.size() > 255) throw Error("a font name must have 1 to 255 bytes");
  const std::uint16_t id = NewId();
  Bytes b;
  b.U16(id);
  // A device font: a name and no glyphs. SWF 6 and later require wide codes.
  b.U8((version_ >= 6 ? 0x04 : 0) | (style.italic ? 0x02 : 0) | (style.bold ? 0x01 : 0));
  b.U8(0);  // language
  b.U8(static_cast<unsigned>(name.size()));
  b.Chars(name);
  b.U16(0);  // glyphs
  b.U16(0);  // code table offset
  AddTag(swf::kTagDefineFont2, b.Out());
  fonts_.emplace(key, id);
  return id;
}

std::uint16_t SwfMovie::DefineRectangle(const SwfBox& box, SwfColor fill, std::optional<SwfColor> line,
                                        double lineWidth) {
  const std::uint16_t id = NewId();
  AddTag(swf::kTagDefineShape3,
         RectangleShape(id, Twips(box.width), Twips(box.height), fill, line, std::max(1, Twips(lineWidth))));
  return id;
}

std::uint16_t SwfMovie::DefineText(const SwfTextField& f) {
  const std::uint16_t fontId = FontId(f.style);
  const std::string text = Encode(f.text);
  const std::string variable = Encode(f.variable);
  const std::uint16_t id = NewId();
  Bytes b;
  b.U16(id);
  b.Rect(0, Twips(f.box.width), 0, Twips(f.box.height));
  b.U8((text.empty() ? 0 : 0x80) | (f.wordWrap ? 0x40 : 0) | (f.multiline ? 0x20 : 0) |
       (f.editable ? 0 : 0x08) | 0x04 /* colour */ | 0x01 /* font */);
  b.U8(0x20 /* layout */ | (f.selectable ? 0 : 0x10) | (f.border ? 0x08 : 0) | (f.html ? 0x02 : 0));
  b.U16(fontId);
  const std::int32_t height = Twips(f.style.size);
  if (height <= 0 || height > 0xFFFF) throw Error("the font size is out of range");
  b.U16(static_cast<unsigned>(height));
  b.Rgba(f.style.color);
  b.U8(static_cast<unsigned>(f.style.align));
  b.U16(0);  // left margin
  b.U16(0);  // right margin
  b.U16(0);  // indent
  b.U16(0);  // leading
  b.Str(variable);
  if (!text.empty()) b.Str(text);
  AddTag(swf::kTagDefineEditText, b.Out());
  return id;
}

void SwfMovie::AddRectangle(const SwfBox& box, SwfColor fill, std::optional<SwfColor> line,
                            double lineWidth) {
  Place(DefineRectangle(box, fill, line, lineWidth), box.x, box.y);
}

void SwfMovie::AddText(const SwfTextField& field) { Place(DefineText(field), field.box.x, field.box.y); }

void SwfMovie::AddButton(const SwfButton& button) {
  const SwfBox local{0, 0, button.box.width, button.box.height};
  const std::uint16_t up = DefineRectangle(local, button.fill, button.border, 2);
  const std::uint16_t over =
      DefineRectangle(local, Mix(button.fill, {0xFF, 0xFF, 0xFF}, 0.2), button.border, 2);
  const std::uint16_t down = DefineRectangle(local, Mix(button.fill, {0, 0, 0}, 0.25), button.border, 2);
  // The label: one line, centred vertically by its field's height (text size plus the field's gutters).
  const double labelHeight = std::min(button.box.height, button.labelStyle.size * 1.25 + 4);
  SwfTextField label{.box = {0, (button.box.height - labelHeight) / 2, button.box.width, labelHeight},
                     .text = button.label,
                     .style = button.labelStyle,
                     .multiline = false,
                     .wordWrap = false};
  const std::uint16_t labelId = DefineText(label);

  Avm1Code release(version_);
  release.FsCommand(button.command, button.args);

  const std::uint16_t id = NewId();
  Bytes records;
  struct Part {
    std::uint8_t states;  // hit 0x08, down 0x04, over 0x02, up 0x01
    std::uint16_t id;
    double y;
  };
  const Part parts[] = {{0x09, up, 0}, {0x02, over, 0}, {0x04, down, 0}, {0x07, labelId, label.box.y}};
  std::uint16_t depth = 1;
  for (const auto& part : parts) {
    records.U8(part.states);
    records.U16(part.id);
    records.U16(depth++);
    records.TranslateMatrix(0, Twips(part.y));
    records.U8(0);  // colour transform without terms
  }
  records.U8(0);  // end of records
  const auto& recordBytes = records.Out();

  Bytes b;
  b.U16(id);
  b.U8(0);                                               // not a menu button
  b.U16(static_cast<unsigned>(2 + recordBytes.size()));  // from this field to the first action condition
  b.Append(recordBytes);
  b.U16(0);    // last condition
  b.U8(0x08);  // OverDownToOverUp: released over the button
  b.U8(0x00);
  b.Append(release.Bytes());
  b.U8(0);  // ActionEnd
  AddTag(swf::kTagDefineButton2, b.Out());
  Place(id, button.box.x, button.box.y, button.name);
}

void SwfMovie::AddActions(const Avm1Code& code) {
  std::vector<std::uint8_t> body = code.Bytes();
  body.push_back(0);
  AddTag(swf::kTagDoAction, body);
}

void SwfMovie::ShowFrame() {
  if (frames_ == 0xFFFF) throw Error("the movie has too many frames");
  AppendSwfTag(tags_, swf::kTagShowFrame, {});
  ++frames_;
  frameOpen_ = false;
}

std::vector<std::uint8_t> SwfMovie::Write(SwfCompression compression) const {
  if (compression == SwfCompression::Zlib && version_ < 6)
    throw Error("zlib compression needs SWF 6 or later");
  Bytes header;
  header.Rect(0, width_ * kTwipsPerPixel, 0, height_ * kTwipsPerPixel);
  header.U16(frameRate_);
  const bool closeFrame = frameOpen_ || frames_ == 0;
  header.U16(frames_ + (closeFrame ? 1u : 0u));
  std::vector<std::uint8_t> body = header.Out();
  if (version_ >= 8) AppendSwfTag(body, swf::kTagFileAttributes, {0, 0, 0, 0});
  AppendSwfTag(body, swf::kTagSetBackgroundColor, {background_.r, background_.g, background_.b});
  body.insert(body.end(), tags_.begin(), tags_.end());
  if (closeFrame) AppendSwfTag(body, swf::kTagShowFrame, {});
  AppendSwfTag(body, swf::kTagEnd, {});

  std::vector<std::uint8_t> out;
  const auto fileLength = static_cast<std::uint32_t>(swf::kHeaderSize + body.size());
  if (compression == SwfCompression::None) {
    out.reserve(swf::kHeaderSize + body.size());
    swf::AppendFileHeader(out, swf::Compression::None, version_, fileLength);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  const auto packed = swf::CompressZlib(body);
  if (!packed) throw Error("zlib could not compress the movie");
  out.reserve(swf::kHeaderSize + packed->size());
  swf::AppendFileHeader(out, swf::Compression::Zlib, version_, fileLength);
  out.insert(out.end(), packed->begin(), packed->end());
  return out;
}

// ---- Sounds

namespace {

constexpr unsigned kFormatAdpcm = 1;
constexpr unsigned kFormatPcmLittleEndian = 3;

// Sample frames in one ADPCM packet: the first sample stored whole, the others as codes.
constexpr std::size_t kAdpcmPacket = 4096;

// The step sizes of IMA ADPCM, which SWF ADPCM shares, and how each code (without its sign bit) moves the
// step index, for 2, 3, 4 and 5 bits a code.
constexpr std::array<int, 89> kAdpcmSteps = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<std::array<int, 16>, 4> kAdpcmIndexMoves = {{
    {-1, 2},
    {-1, -1, 2, 4},
    {-1, -1, -1, -1, 2, 4, 6, 8},
    {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16},
}};

struct AdpcmChannel {
  int predictor = 0;
  int index = 0;
};

// What a player makes of `code`: the channel's next sample and step index.
AdpcmChannel AdpcmNext(AdpcmChannel c, unsigned code, int bits) {
  const unsigned sign = 1u << (bits - 1);
  const int step = kAdpcmSteps[static_cast<std::size_t>(c.index)];
  int difference = step >> (bits - 1);
  for (int bit = bits - 2; bit >= 0; --bit) {
    if (code & (1u << bit)) difference += step >> (bits - 2 - bit);
  }
  c.predictor = std::clamp(c.predictor + ((code & sign) ? -difference : difference), -32768, 32767);
  c.index = std::clamp(c.index + kAdpcmIndexMoves[static_cast<std::size_t>(bits - 2)][code & (sign - 1)], 0,
                       static_cast<int>(kAdpcmSteps.size()) - 1);
  return c;
}

unsigned SoundRateCode(int rate) {
  static constexpr std::array<int, 4> kRates = {5512, 11025, 22050, 44100};
  const auto* found = std::find(kRates.begin(), kRates.end(), rate);
  if (found == kRates.end())
    throw Error("a sound's rate must be 5512, 11025, 22050 or 44100 samples a second");
  return static_cast<unsigned>(found - kRates.begin());
}

// Checks a sound and returns its number of sample frames.
std::size_t SoundFrames(const SwfSound& sound) {
  SoundRateCode(sound.rate);
  const std::size_t channels = sound.stereo ? 2 : 1;
  if (sound.samples.empty()) throw Error("a sound has no samples");
  if (sound.samples.size() % channels != 0)
    throw Error("a stereo sound has a left sample without a right one");
  if (sound.coding == SwfSoundCoding::Adpcm && (sound.adpcmBits < 2 || sound.adpcmBits > 5))
    throw Error("ADPCM codes have 2 to 5 bits");
  return sound.samples.size() / channels;
}

// The format byte of DefineSound and of a stream head: coding, rate, 16-bit samples, mono or stereo.
unsigned SoundFormatBits(const SwfSound& sound) {
  const unsigned format = sound.coding == SwfSoundCoding::Adpcm ? kFormatAdpcm : kFormatPcmLittleEndian;
  return format << 4 | SoundRateCode(sound.rate) << 2 | 1u << 1 | (sound.stereo ? 1u : 0u);
}

std::vector<std::uint8_t> SoundData(const SwfSound& sound, std::span<const std::int16_t> samples) {
  if (sound.coding == SwfSoundCoding::Adpcm) return EncodeSwfAdpcm(samples, sound.stereo, sound.adpcmBits);
  Bytes b;
  for (const std::int16_t v : samples) b.U16(static_cast<std::uint16_t>(v));
  return b.Out();
}

}  // namespace

std::vector<std::int16_t> SwfTone(double hz, double seconds, int rate, double level) {
  if (!(hz > 0 && seconds > 0 && rate > 0 && level >= 0 && level <= 1))
    throw Error("a tone needs a frequency, a length, a rate and a level of 0 to 1");
  const auto count = static_cast<std::size_t>(std::lround(seconds * rate));
  const double fade = 0.005 * rate;
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double edge = std::min(static_cast<double>(i), static_cast<double>(count - 1 - i));
    const double envelope = std::min(1.0, edge / fade);
    out[i] = static_cast<std::int16_t>(
        std::lround(32767 * level * envelope * std::sin(kTwoPi * hz * static_cast<double>(i) / rate)));
  }
  return out;
}

std::vector<std::uint8_t> EncodeSwfAdpcm(std::span<const std::int16_t> samples, bool stereo, int bits) {
  if (bits < 2 || bits > 5) throw Error("ADPCM codes have 2 to 5 bits");
  const std::size_t channels = stereo ? 2 : 1;
  if (samples.size() % channels != 0) throw Error("a stereo sound has a left sample without a right one");
  const std::size_t frames = samples.size() / channels;
  Bytes b;
  b.Bits(static_cast<std::uint32_t>(bits - 2), 2);
  std::array<AdpcmChannel, 2> state{};
  for (std::size_t start = 0; start < frames; start += kAdpcmPacket) {
    // The step index carries over from the packet before, so the codes stay fitted to the signal, as far
    // as its 6-bit field holds it (steps above index 63 are left to the codes to reach again).
    for (std::size_t c = 0; c < channels; ++c) {
      state[c].predictor = samples[start * channels + c];
      state[c].index = std::min(state[c].index, 63);
      b.SBits(state[c].predictor, 16);
      b.Bits(static_cast<std::uint32_t>(state[c].index), 6);
    }
    const std::size_t end = std::min(frames, start + kAdpcmPacket);
    for (std::size_t f = start + 1; f < end; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        // The code whose decoded sample comes nearest.
        const int target = samples[f * channels + c];
        unsigned best = 0;
        AdpcmChannel bestNext = AdpcmNext(state[c], 0, bits);
        for (unsigned code = 1; code < (1u << bits); ++code) {
          const AdpcmChannel next = AdpcmNext(state[c], code, bits);
          if (std::abs(next.predictor - target) < std::abs(bestNext.predictor - target)) {
            best = code;
            bestNext = next;
          }
        }
        b.Bits(best, bits);
        state[c] = bestNext;
      }
    }
  }
  return b.Out();
}

std::uint16_t SwfMovie::DefineSound(const SwfSound& sound) {
  const std::size_t frames = SoundFrames(sound);
  if (frames > 0xFFFFFFFFu) throw Error("a sound is too long");
  const std::uint16_t id = NewId();
  Bytes b;
  b.U16(id);
  b.U8(SoundFormatBits(sound));
  b.U32(static_cast<std::uint32_t>(frames));
  b.Append(SoundData(sound, sound.samples));
  AddTag(swf::kTagDefineSound, b.Out());
  return id;
}

void SwfMovie::StartSound(std::uint16_t soundId, const SwfSoundStart& start) {
  if (start.loops == 0) throw Error("a sound plays at least once");
  const bool loops = start.loops != 1;
  Bytes b;
  b.U16(soundId);
  b.U8((start.syncStop ? 0x20u : 0u) | (start.noMultiple ? 0x10u : 0u) | (loops ? 0x04u : 0u));
  if (loops) b.U16(start.loops);
  AddTag(swf::kTagStartSound, b.Out());
}

void SwfMovie::AddSoundStream(const SwfSound& sound) {
  const std::size_t frames = SoundFrames(sound);
  const std::size_t channels = sound.stereo ? 2 : 1;
  // Block k holds the sample frames from k * rate / fps up to (k + 1) * rate / fps, so the sound keeps pace
  // with the timeline also when a frame's share is not a whole number (22050 at 24 fps: 918 or 919).
  // frameRate_ is 8.8 fixed point.
  const auto blockEnd = [&](std::size_t block) {
    return std::min(frames, (block + 1) * static_cast<std::size_t>(sound.rate) * 256 / frameRate_);
  };
  const long average = std::lround(sound.rate * 256.0 / frameRate_);
  if (average > 0xFFFF) throw Error("the frame rate is too low for a streamed sound");
  Bytes head;
  const unsigned format = SoundFormatBits(sound);
  head.U8(format & 0x0F);  // how to play it: the same rate and channels
  head.U8(format);
  head.U16(static_cast<unsigned>(average));
  AddTag(swf::kTagSoundStreamHead2, head.Out());
  std::span<const std::int16_t> samples(sound.samples);
  for (std::size_t block = 0, begin = 0; begin < frames; begin = blockEnd(block++)) {
    if (block > 0) ShowFrame();
    const std::size_t end = blockEnd(block);
    AddTag(swf::kTagSoundStreamBlock,
           SoundData(sound, samples.subspan(begin * channels, (end - begin) * channels)));
  }
}

}  // namespace kelo
