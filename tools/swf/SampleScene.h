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

}  // namespace kelo
