#include "backends/win32/WebView2ProcessFailure.h"

#include <algorithm>
#include <array>

namespace kelo {

namespace {

using A = ProcessFailureAction;

constexpr std::array kFailures = {
    ProcessFailure{0, "the browser process exited", A::NewEnvironment},
    ProcessFailure{1, "the page's renderer exited", A::Reload},
    ProcessFailure{2, "the page's renderer does not answer", A::LeftToWatch},
    ProcessFailure{3, "a frame's renderer exited", A::LogOnly},
    ProcessFailure{4, "a utility process exited", A::LogOnly},
    ProcessFailure{5, "a sandbox helper process exited", A::LogOnly},
    ProcessFailure{6, "the GPU process exited", A::LogOnly},
    ProcessFailure{7, "a plug-in process exited", A::LogOnly},
    ProcessFailure{8, "a plug-in broker process exited", A::LogOnly},
    ProcessFailure{9, "another helper process exited", A::LogOnly},
};

}  // namespace

ProcessFailure ProcessFailureOf(INT32 kind) {
  const auto* it = std::find_if(kFailures.begin(), kFailures.end(),
                                [&](const ProcessFailure& f) { return f.kind == kind; });
  if (it != kFailures.end()) return *it;
  return {kind, "a process of a kind this program does not know exited", A::Reload};
}

}  // namespace kelo
