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
