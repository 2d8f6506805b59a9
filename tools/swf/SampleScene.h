// A scene laid out like the course's: a title, a large centred text bound to "delphivartext", the version
// banner bound to "versiontext", and the four command buttons.
#pragma once

#include "tools/swf/SwfWriter.h"

namespace kelo {

struct SampleSceneOptions {
  int width = 800;
  int height = 600;
  double frameRate = 24;
  int version = 8;
  std::string title = "Шаг курса";  // SWF 5 scenes fall back to English texts
};

SwfMovie MakeSampleScene(const SampleSceneOptions& options);

// A scene that plays a tone from its first frame, so that a test can tell from what is heard which scene
// plays: a stage of one colour, a heading naming the tone, and a row of buttons "Назад" (PrevBtn), "Выход"
// (Exit) and "Далее" (NextBtn). The tone is an event sound started
// by frame 1, or a streamed sound that spreads over as many frames as it lasts; the scene stops on its last
// frame.
enum class SwfSoundDelivery { Event, Stream };

struct ToneSceneOptions {
  int width = 800;
  int height = 600;
  double frameRate = 24;
  int version = 8;
  SwfColor background{0xF4, 0xF1, 0xEA};
  double hz = 440;
  double seconds = 5;
  double level = 0.5;  // the peak, as a fraction of full scale
  int rate = 44100;    // 5512, 11025, 22050 or 44100
  SwfSoundCoding coding = SwfSoundCoding::Pcm;
  int adpcmBits = 4;
  SwfSoundDelivery delivery = SwfSoundDelivery::Event;
};

SwfMovie MakeToneScene(const ToneSceneOptions& options);

// Where a tone scene of `width` x `height` pixels has the button that sends `command`, for the tests that
// click it. Throws kelo::Error for a command it has no button for.
SwfBox ToneSceneButtonBox(std::string_view command, int width, int height);

// Where the moving scene's square goes: a square of `size` pixels whose top is at `top`, its left edge at
// `step` × the frame's number (from 0) modulo `range`.
struct MovingSquare {
  double top, size, step, range;
};
MovingSquare MovingSquareOf(const SampleSceneOptions& options);

// The sample scene with a square crossing it (MovingSquareOf): every frame differs from the one before in
// the square's old and new places only. SWF 6 and later.
SwfMovie MakeMovingScene(const SampleSceneOptions& options);

// The sample scene whose own script writes a new text into "delphivartext" once a second
// ("Никотин это ЯД 1", "… 2", …), as the program's SetVariable does. SWF 6 and later.
SwfMovie MakeTickingScene(const SampleSceneOptions& options);

}  // namespace kelo
