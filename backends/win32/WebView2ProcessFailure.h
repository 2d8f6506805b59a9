// What a failed process of the WebView2 runtime means for the player, by the kind the runtime reports
// (COREWEBVIEW2_PROCESS_FAILED_KIND, as Microsoft documents it). Only an ending of the page itself counts
// towards giving the player up: the runtime starts its GPU and helper processes again by itself, and a
// renderer that is merely busy is the page watch's to judge (it knows a silent page).
#pragma once

#include <windows.h>

#include <string_view>

namespace kelo {

enum class ProcessFailureAction {
  NewEnvironment,  // the browser process is gone with every web view of it: start the runtime again
  Reload,          // the page's renderer ended: load the page again (counts as an ending of the page)
  LeftToWatch,     // the page's renderer does not answer: the page watch decides, nothing is counted
  LogOnly,         // a process the runtime restarts itself, or a frame the page does not have
};

struct ProcessFailure {
  INT32 kind;
  std::string_view name;  // for the log
  ProcessFailureAction action;
};

// The failure of a reported kind. A kind newer than this table is taken as an ending of the page.
ProcessFailure ProcessFailureOf(INT32 kind);

}  // namespace kelo
