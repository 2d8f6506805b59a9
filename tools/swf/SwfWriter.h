// A small writer of AVM1 Flash movies: stage, background, device-font text fields, rectangles, buttons that
// send fscommands, and frame actions. Used by the tests and to build the demo course scenes.
//
//   SwfMovie movie(800, 600, 24, 8);
//   movie.SetBackground({0xF0, 0xF0, 0xF0});
//   movie.AddText({.box = {40, 200, 720, 120}, .variable = "delphivartext",
//                  .style = {.size = 36, .align = SwfAlign::Center}});
//   movie.AddButton({.box = {600, 520, 160, 48}, .label = "Далее", .command = "NextBtn"});
//   std::vector<std::uint8_t> bytes = movie.Write(SwfCompression::Zlib);
//
// Positions and sizes are in pixels of the stage; text is UTF-8. SWF 5 stores strings in the author's code
// page, so a version-5 movie accepts ASCII text only (the writer throws kelo::Error otherwise).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/Text.h"
#include "swf/Avm1.h"
#include "swf/Writer.h"

namespace kelo {

struct SwfColor {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct SwfBox {
  double x = 0, y = 0, width = 0, height = 0;
};

enum class SwfAlign : std::uint8_t { Left = 0, Right = 1, Center = 2, Justify = 3 };

enum class SwfCompression { None, Zlib };

struct SwfTextStyle {
  std::string font =
      "_sans";       // a device font: "_sans", "_serif", "_typewriter" or a face name such as "Arial"
  double size = 20;  // pixels
  SwfColor color{};
  SwfAlign align = SwfAlign::Left;
  bool bold = false;
  bool italic = false;
};

struct SwfTextField {
  SwfBox box;
  std::string text;      // initial text
  std::string variable;  // the movie variable the field shows, e.g. "delphivartext"; empty for none
  SwfTextStyle style;
  bool multiline = true;
  bool wordWrap = true;
  bool editable = false;
  bool selectable = false;
  bool border = false;
  bool html = false;
};

struct SwfButton {
  SwfBox box;
  std::string label;
  std::string command;  // fscommand sent on release, e.g. "NextBtn"
  std::string args;
  SwfColor fill{0x2F, 0x6E, 0xBA};
  SwfTextStyle labelStyle{.size = 22, .color = {0xFF, 0xFF, 0xFF}, .align = SwfAlign::Center, .bold = true};
  std::optional<SwfColor> border;
  std::string name;  // the instance name that frame actions reach it by (e.g. its tabIndex); empty for none
};

// AVM1 action records (the SWF library's assembler); what a record cannot hold throws kelo::Error.
using Avm1Code = swf::Avm1<Error>;

// 16-bit sound samples, mono or interleaved left and right, at one of the rates SWF knows: 5512, 11025, 22050
// or 44100 samples a second. Stored uncompressed (little-endian PCM) or as SWF ADPCM of 2 to 5 bits a sample.
enum class SwfSoundCoding { Pcm, Adpcm };

struct SwfSound {
  std::vector<std::int16_t> samples;
  int rate = 44100;
  bool stereo = false;
  SwfSoundCoding coding = SwfSoundCoding::Pcm;
  int adpcmBits = 4;
};

// How a frame starts an event sound.
struct SwfSoundStart {
  bool syncStop = false;    // stop the sound instead of starting it
  bool noMultiple = false;  // do not start it again while it plays
  std::uint16_t loops = 1;  // how many times it plays
};

// A sine tone of `seconds` at `hz`, its peak `level` of full scale, faded in and out over 5 ms so that it
// starts and ends without a click.
std::vector<std::int16_t> SwfTone(double hz, double seconds, int rate, double level = 0.5);

// SWF ADPCM: a 2-bit code size (bits - 2), then packets of up to 4096 sample frames, each a 16-bit first
// sample and a 6-bit step index per channel followed by up to 4095 codes per channel (interleaved when
// stereo), the whole padded to a byte. `bits` is 2 to 5.
std::vector<std::uint8_t> EncodeSwfAdpcm(std::span<const std::int16_t> samples, bool stereo, int bits);

class SwfMovie {
 public:
  // width and height in pixels, frameRate in frames per second (below 256), version 1 to 255 (the header's
  // byte). The tags and actions are the same in every version; a player older than SWF 6 may not know
  // all of them (text fields and pushed values need SWF 4, the SetVariable bridge of the player SWF 5).
  SwfMovie(int width, int height, double frameRate = 24, int version = 8);

  int Version() const { return version_; }
  void SetBackground(SwfColor color);
  // Each Add… places its object on the current frame, above the ones added before.
  void AddRectangle(const SwfBox& box, SwfColor fill, std::optional<SwfColor> line = {},
                    double lineWidth = 1);
  void AddText(const SwfTextField& field);
  void AddButton(const SwfButton& button);
  void AddActions(const Avm1Code& code);
  // Closes the current frame.
  void ShowFrame();
  // The whole file; a frame left open is closed. Zlib gives a CWS file (SWF 6 and later players).
  std::vector<std::uint8_t> Write(SwfCompression compression = SwfCompression::None) const;

 private:
  std::uint16_t NewId();
  std::uint16_t FontId(const SwfTextStyle& style);
  std::uint16_t DefineRectangle(const SwfBox& box, SwfColor fill, std::optional<SwfColor> line,
                                double lineWidth);
  std::uint16_t DefineText(const SwfTextField& field);
  void Place(std::uint16_t id, double x, double y, std::string_view name = {});
  void AddTag(std::uint16_t code, const std::vector<std::uint8_t>& body);
  std::string Encode(std::string_view utf8) const;

  int width_, height_, version_;
  std::uint16_t frameRate_;
  SwfColor background_{0xFF, 0xFF, 0xFF};
  std::vector<std::uint8_t> tags_;
  std::uint16_t frames_ = 0;
  bool frameOpen_ = false;
  std::uint16_t nextId_ = 1;
  std::uint16_t nextDepth_ = 1;
  std::map<std::tuple<std::string, bool, bool>, std::uint16_t> fonts_;

 public:
  // Sounds. An event sound is defined once and started from a frame; a streamed sound (the way authoring
  // tools export narration) is cut into one block per frame and plays while the timeline runs.
  std::uint16_t DefineSound(const SwfSound& sound);  // its character id
  void StartSound(std::uint16_t soundId, const SwfSoundStart& start = {});
  // Streams `sound` from the current frame on: the stream's head and first block go into the current frame,
  // every later block into a frame of its own (the frames before are closed, so objects placed earlier stay
  // on the stage). The frame of the last block is left open, e.g. for a stop().
  void AddSoundStream(const SwfSound& sound);
};

// Appends a tag (header and body) to `out`. Bodies of 63 bytes or more get the long header.
inline void AppendSwfTag(std::vector<std::uint8_t>& out, std::uint16_t code,
                         const std::vector<std::uint8_t>& body) {
  swf::AppendTag(out, code, body);
}

}  // namespace kelo
