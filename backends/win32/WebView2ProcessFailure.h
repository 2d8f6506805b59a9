// What a failed process of the WebView2 runtime is to the web player, by the kind the runtime reports
// (COREWEBVIEW2_PROCESS_FAILED_KIND, as Microsoft documents it): only the browser's and the page's
// renderer's exits end the page; the runtime starts its GPU and helper processes again by itself, and a
// renderer that is merely busy is the page watch's to judge.
#pragma once

#include <windows.h>

#include <string_view>

#include "webplayer/WebEngine.h"

namespace kelo {

struct ProcessFailure {
  INT32 kind;
  std::string_view name;  // for the log
  EngineFailure failure;
};

// The failure of a reported kind. A kind newer than this table is taken as an exit of the page's renderer.
ProcessFailure ProcessFailureOf(INT32 kind);

}  // namespace kelo
