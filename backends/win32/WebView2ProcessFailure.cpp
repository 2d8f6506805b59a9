/*
 * Maps the process-failure kind the runtime reports to a name for the log and the EngineFailure
 * the web player acts on, by searching a fixed table; any kind missing from the table counts as
 * the page's renderer exiting.
 */
#include "backends/win32/WebView2ProcessFailure.h"

#include <algorithm>
#include <array>

namespace kelo {

namespace {

using F = EngineFailure;

// Kinds 3 to 9 all share HelperExited; only kinds 0, 1 and 2 each have a failure of their own.
constexpr std::array kFailures = {
    ProcessFailure{0, "the browser process exited", F::BrowserExited},
    ProcessFailure{1, "the page's renderer exited", F::RendererExited},
    ProcessFailure{2, "the page's renderer does not answer", F::RendererUnresponsive},
    ProcessFailure{3, "a frame's renderer exited", F::HelperExited},
    ProcessFailure{4, "a utility process exited", F::HelperExited},
    ProcessFailure{5, "a sandbox helper process exited", F::HelperExited},
    ProcessFailure{6, "the GPU process exited", F::HelperExited},
    ProcessFailure{7, "a plug-in process exited", F::HelperExited},
    ProcessFailure{8, "a plug-in broker process exited", F::HelperExited},
    ProcessFailure{9, "another helper process exited", F::HelperExited},
};

}  // namespace

ProcessFailure ProcessFailureOf(INT32 kind) {
  // A linear search over ten entries; each kind appears once, so the first match is the only one.
  const auto* it = std::find_if(kFailures.begin(), kFailures.end(),
                                [&](const ProcessFailure& f) { return f.kind == kind; });
  if (it != kFailures.end()) return *it;
  // The unknown kind itself is kept in the result, e.g. kind 12 comes back as 12.
  return {kind, "a process of a kind this program does not know exited", F::RendererExited};
}

}  // namespace kelo
