// The program's own WebView2 declarations: every named method is called through a
// probe whose slots record their number, and must land on the slot of the runtime's published table
// (written out here again, from that table). The COM objects the player implements answer for the public
// IIDs of their interfaces, and the runtime's process-failure kinds are the host's failures. The runtime
// loader's tests are in WebView2RuntimeTest.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "WebView2AbiTable.h"
#include "backends/win32/WebView2.h"
#include "backends/win32/WebView2Com.h"
#include "backends/win32/WebView2ProcessFailure.h"

namespace kelo {
namespace {

using namespace wv2;

// An object of numbered slots: calling slot N records N.
struct Probe {
  // The first member, so it sits where a COM object keeps its table pointer: a call through an
  // interface declaration reads its slot from here, and the test relies on nothing else in the
  // layout.
  void** table;
  // Stays -1 when the call never reached any entry of the table, so a wrong result shows as -1
  // rather than as a plausible slot.
  int hit = -1;
};
// Each instantiation is one slot function: it declares only the object pointer, which is the probe
// itself, so the method's own arguments are never read.
template <int N>
HRESULT STDMETHODCALLTYPE Hit(Probe* self) {
  // The number is baked in at compile time, e.g. the entry at index 5 is Hit<5> and writes 5.
  self->hit = N;
  // SlotOf never looks at this result; S_OK only lets the call return normally.
  return S_OK;
}
// Turns the index pack 0, 1, ..., N-1 into an array whose entry k points at Hit<k>.
template <size_t... I>
void** ProbeTable(std::index_sequence<I...>) {
  // Static, so it is built once per pack and outlives every probe that points at it; all probes
  // share the same table.
  static void* table[] = {reinterpret_cast<void*>(&Hit<static_cast<int>(I)>)...};
  return table;
}

// The slot that a call of `method` through the declarations reaches.
template <class I, class R, class... A>
int SlotOf(R (I::*method)(A...)) {
  // Eighty entries cover every slot checked below, the highest expected being 57; a method
  // declared past slot 79 would index beyond the array.
  Probe probe{ProbeTable(std::make_index_sequence<80>())};
  // The probe is taken as the interface; the member call that follows loads the table from the
  // first word, jumps through the method's slot, and passes value-initialised arguments (zeros and
  // nulls).
  I* object = reinterpret_cast<I*>(&probe);
  (object->*method)(A{}...);
  // The slot the declared method actually reached, or -1 if it reached none.
  return probe.hit;
}

// One row: a method's label, the slot its declaration reached, and the slot it should reach.
struct SlotCase {
  // Printed with a failing row, so a mismatch names the method.
  const char* method;
  // Measured by SlotOf when the array is initialised.
  int reached;
  int slot;  // the runtime's table
};

// Slots 0 to 2 of every COM interface belong to IUnknown's QueryInterface, AddRef and Release,
// which is why an interface's first own method expects slot 3.
TEST(WebView2Declarations, EveryMethodSitsAtItsSlot) {
  // Building this array runs every probe call; each row's reached value is already fixed before
  // the checks begin.
  const SlotCase cases[] = {
      {"EnvironmentCompletedHandler.Invoke",
       SlotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {"ControllerCompletedHandler.Invoke",
       SlotOf(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
      {"Environment.CreateCoreWebView2Controller",
       SlotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment.CreateWebResourceResponse", SlotOf(&ICoreWebView2Environment::CreateWebResourceResponse),
       4},
      {"Environment.get_BrowserVersionString", SlotOf(&ICoreWebView2Environment::get_BrowserVersionString),
       5},
      {"EnvironmentOptions.get_AdditionalBrowserArguments",
       SlotOf(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3},
      {"EnvironmentOptions.put_AdditionalBrowserArguments",
       SlotOf(&ICoreWebView2EnvironmentOptions::put_AdditionalBrowserArguments), 4},
      {"EnvironmentOptions.get_Language", SlotOf(&ICoreWebView2EnvironmentOptions::get_Language), 5},
      {"EnvironmentOptions.put_Language", SlotOf(&ICoreWebView2EnvironmentOptions::put_Language), 6},
      {"EnvironmentOptions.get_TargetCompatibleBrowserVersion",
       SlotOf(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7},
      {"EnvironmentOptions.put_TargetCompatibleBrowserVersion",
       SlotOf(&ICoreWebView2EnvironmentOptions::put_TargetCompatibleBrowserVersion), 8},
      {"EnvironmentOptions.get_AllowSingleSignOnUsingOSPrimaryAccount",
       SlotOf(&ICoreWebView2EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount), 9},
      {"EnvironmentOptions.put_AllowSingleSignOnUsingOSPrimaryAccount",
       SlotOf(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
      {"Controller.put_IsVisible", SlotOf(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller.put_Bounds", SlotOf(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller.MoveFocus", SlotOf(&ICoreWebView2Controller::MoveFocus), 12},
      {"Controller.add_AcceleratorKeyPressed", SlotOf(&ICoreWebView2Controller::add_AcceleratorKeyPressed),
       19},
      {"Controller.NotifyParentWindowPositionChanged",
       SlotOf(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller.Close", SlotOf(&ICoreWebView2Controller::Close), 24},
      {"Controller.get_CoreWebView2", SlotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"Controller2.put_DefaultBackgroundColor",
       SlotOf(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {"WebView.get_Settings", SlotOf(&ICoreWebView2::get_Settings), 3},
      {"WebView.Navigate", SlotOf(&ICoreWebView2::Navigate), 5},
      {"WebView.add_NavigationStarting", SlotOf(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView.add_NavigationCompleted", SlotOf(&ICoreWebView2::add_NavigationCompleted), 15},
      {"WebView.add_PermissionRequested", SlotOf(&ICoreWebView2::add_PermissionRequested), 23},
      {"WebView.add_ProcessFailed", SlotOf(&ICoreWebView2::add_ProcessFailed), 25},
      {"WebView.Reload", SlotOf(&ICoreWebView2::Reload), 31},
      {"WebView.PostWebMessageAsJson", SlotOf(&ICoreWebView2::PostWebMessageAsJson), 32},
      {"WebView.add_WebMessageReceived", SlotOf(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView.add_NewWindowRequested", SlotOf(&ICoreWebView2::add_NewWindowRequested), 44},
      {"WebView.add_WebResourceRequested", SlotOf(&ICoreWebView2::add_WebResourceRequested), 55},
      {"WebView.AddWebResourceRequestedFilter", SlotOf(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"Settings.put_IsScriptEnabled", SlotOf(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
      {"Settings.put_IsWebMessageEnabled", SlotOf(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6},
      {"Settings.put_AreDefaultScriptDialogsEnabled",
       SlotOf(&ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled), 8},
      {"Settings.put_IsStatusBarEnabled", SlotOf(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
      {"Settings.put_AreDevToolsEnabled", SlotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings.put_AreDefaultContextMenusEnabled",
       SlotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {"Settings.put_AreHostObjectsAllowed", SlotOf(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"Settings.put_IsZoomControlEnabled", SlotOf(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {"Settings.put_IsBuiltInErrorPageEnabled",
       SlotOf(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},
      {"Settings3.put_AreBrowserAcceleratorKeysEnabled",
       SlotOf(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
      {"Settings5.put_IsPinchZoomEnabled", SlotOf(&ICoreWebView2Settings5::put_IsPinchZoomEnabled), 30},
      {"WebMessageReceivedHandler.Invoke", SlotOf(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
      {"WebMessageReceivedArgs.get_Source", SlotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {"WebMessageReceivedArgs.get_WebMessageAsJson",
       SlotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
      {"NavigationStartingHandler.Invoke", SlotOf(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
      {"NavigationStartingArgs.get_Uri", SlotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {"NavigationStartingArgs.put_Cancel", SlotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"NavigationCompletedHandler.Invoke", SlotOf(&ICoreWebView2NavigationCompletedEventHandler::Invoke), 3},
      {"NavigationCompletedArgs.get_IsSuccess",
       SlotOf(&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess), 3},
      {"NavigationCompletedArgs.get_WebErrorStatus",
       SlotOf(&ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus), 4},
      {"NewWindowRequestedHandler.Invoke", SlotOf(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
      {"NewWindowRequestedArgs.get_Uri", SlotOf(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
      {"NewWindowRequestedArgs.put_Handled", SlotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled),
       6},
      {"ProcessFailedHandler.Invoke", SlotOf(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
      {"ProcessFailedArgs.get_ProcessFailedKind",
       SlotOf(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
      {"PermissionRequestedHandler.Invoke", SlotOf(&ICoreWebView2PermissionRequestedEventHandler::Invoke), 3},
      {"PermissionRequestedArgs.put_State", SlotOf(&ICoreWebView2PermissionRequestedEventArgs::put_State), 7},
      {"WebResourceRequestedHandler.Invoke", SlotOf(&ICoreWebView2WebResourceRequestedEventHandler::Invoke),
       3},
      {"WebResourceRequestedArgs.get_Request",
       SlotOf(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
      {"WebResourceRequestedArgs.put_Response",
       SlotOf(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
      {"WebResourceRequest.get_Uri", SlotOf(&ICoreWebView2WebResourceRequest::get_Uri), 3},
      {"WebResourceRequest.get_Method", SlotOf(&ICoreWebView2WebResourceRequest::get_Method), 5},
      {"AcceleratorKeyPressedHandler.Invoke", SlotOf(&ICoreWebView2AcceleratorKeyPressedEventHandler::Invoke),
       3},
      {"AcceleratorKeyPressedArgs.get_KeyEventKind",
       SlotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::get_KeyEventKind), 3},
      {"AcceleratorKeyPressedArgs.get_VirtualKey",
       SlotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::get_VirtualKey), 4},
      {"AcceleratorKeyPressedArgs.put_Handled",
       SlotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::put_Handled), 8},
  };
  // EXPECT rather than ASSERT, so every misplaced method is reported in one run, each tagged by
  // its label.
  for (const SlotCase& c : cases) EXPECT_EQ(c.reached, c.slot) << c.method;
}

// These types cross into the runtime by value, so their sizes must match its layout byte for byte.
TEST(WebView2Declarations, ValuesPassedByValueHaveTheRuntimesSizes) {
  EXPECT_EQ(sizeof(Color), 4u);
  EXPECT_EQ(sizeof(EventRegistrationToken), 8u);
  EXPECT_EQ(sizeof(RECT), 16u);
  // Braces fill the members in declaration order; 0xFF differs from 1, 2 and 3, so finding it at
  // byte 0 proves which member comes first in memory.
  const Color c{0xFF, 1, 2, 3};
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&c)[0], 0xFF);  // A first
}

// ---- The objects the player implements ------------------------------------------------------------------

struct ObjectCase {
  // Serves both as the trace label and as the key for looking up the public IID in the ABI table.
  const char* interface_name;
  std::function<IUnknown*()> make;  // one reference, the caller's
};

// Builds a factory for handler type H, constructed with the stderr log and no function to call.
template <class H>
std::function<IUnknown*()> MakeHandler() {
  // A fresh object from new holds the single reference the row's comment speaks of, which the test
  // later releases to zero.
  return [] { return static_cast<IUnknown*>(new H(StderrLog(), nullptr)); };
}

// The set of IIDs checked is IUnknown, the object's own interface and one foreign interface.
TEST(WebView2Objects, EachAnswersForIUnknownAndItsOwnPublicInterfaceOnly) {
  const ObjectCase cases[] = {
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", MakeHandler<EnvironmentDone>()},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", MakeHandler<ControllerDone>()},
      {"ICoreWebView2NavigationStartingEventHandler", MakeHandler<NavigationStarting>()},
      {"ICoreWebView2NavigationCompletedEventHandler", MakeHandler<NavigationCompleted>()},
      {"ICoreWebView2NewWindowRequestedEventHandler", MakeHandler<NewWindowRequested>()},
      {"ICoreWebView2PermissionRequestedEventHandler", MakeHandler<PermissionRequested>()},
      {"ICoreWebView2ProcessFailedEventHandler", MakeHandler<ProcessFailed>()},
      {"ICoreWebView2WebMessageReceivedEventHandler", MakeHandler<WebMessageReceived>()},
      {"ICoreWebView2WebResourceRequestedEventHandler", MakeHandler<WebResourceRequested>()},
      {"ICoreWebView2AcceleratorKeyPressedEventHandler", MakeHandler<AcceleratorKeyPressed>()},
      {"ICoreWebView2CallDevToolsProtocolMethodCompletedHandler", MakeHandler<DevToolsMethodDone>()},
      {"ICoreWebView2EnvironmentOptions",
       [] { return static_cast<IUnknown*>(new EnvironmentOptions(L"", L"ru-RU", L"97.0")); }},
  };
  // Another interface of the same family, which none of them implements.
  const GUID other = wv2abi::FindAbiInterface("ICoreWebView2")->iid;
  // Each row gets a fresh object, so one object's reference count cannot disturb another's.
  for (const ObjectCase& c : cases) {
    SCOPED_TRACE(c.interface_name);
    const wv2abi::AbiInterface* public_interface = wv2abi::FindAbiInterface(c.interface_name);
    // A name missing from the ABI table ends the test here, before its null entry is read.
    ASSERT_NE(public_interface, nullptr);
    IUnknown* object = c.make();
    // Both the base interface and the object's own IID must be answered, in either order of
    // asking.
    for (const GUID& iid : {IID_IUnknown, public_interface->iid}) {
      // Reset each round, so a stale pointer from the previous query cannot pass the check.
      void* out = nullptr;
      // A successful query adds a reference, taking the count from 1 to 2.
      ASSERT_EQ(object->QueryInterface(iid, &out), S_OK);
      // The interface's pointer is the object's (the first and only table); the answer holds a reference.
      EXPECT_EQ(out, static_cast<void*>(object));
      // Returning 1 proves the query added exactly one reference and the caller's original one is
      // intact.
      EXPECT_EQ(object->Release(), 1u);
    }
    // Preset to a non-null value, so the next checks can see that the failing query clears it.
    void* out = reinterpret_cast<void*>(1);
    // The foreign IID is that of ICoreWebView2, which none of these objects implements.
    EXPECT_EQ(object->QueryInterface(other, &out), E_NOINTERFACE);
    // On failure the out pointer must be null, as COM requires of QueryInterface.
    EXPECT_EQ(out, nullptr);
    // A null out pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // The caller's own reference is the last one, so the count reaches zero.
    EXPECT_EQ(object->Release(), 0u);
  }
}

TEST(WebView2Objects, AHandlerCallsItsFunctionUntilDetachedAndKeepsExceptionsFromTheRuntime) {
  // Collects each logged cause, so the test can count them and search their text.
  struct Recorder : LogPort {
    std::vector<std::string> lines;
    void Write(std::string_view cause) override { lines.emplace_back(cause); }
  } log;
  // Counts how many times the handler's function actually ran.
  int calls = 0;
  auto* handler =
      new ProcessFailed(log, [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) -> HRESULT {
        // The second call throws the program's own Error, which must not escape Invoke.
        if (++calls == 2) throw Error("the program's own failure");
        // The first call's E_FAIL is handed back through Invoke unchanged.
        return E_FAIL;
      });
  EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_FAIL);
  // The exception is caught inside Invoke, written to the log once, and the runtime gets S_OK.
  EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK);
  ASSERT_EQ(log.lines.size(), 1u);
  // The logged line carries the exception's own message.
  EXPECT_NE(log.lines[0].find("the program's own failure"), std::string::npos);
  // After Detach, Invoke no longer runs the function.
  handler->Detach();
  EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK);
  // Still 2, so the call after Detach never reached the function.
  EXPECT_EQ(calls, 2);
  handler->Drop();
}

// The runtime's process-failed kinds are integers; every value, known or not, must map to one host
// failure.
TEST(WebView2ProcessFailures, EachKindIsTheHostsFailureOfThatProcess) {
  using F = EngineFailure;
  const struct {
    // The integer the runtime reports, including values past the known range and negatives.
    INT32 kind;
    // The host's failure expected for that kind.
    F failure;
  } cases[] = {
      {0, F::BrowserExited},         // browser process exited
      {1, F::RendererExited},        // the page's renderer exited
      {2, F::RendererUnresponsive},  // the page's renderer is unresponsive: repeats while the PC is busy
      {3, F::HelperExited},          // a frame's renderer: the page has no frames
      {4, F::HelperExited},          // utility
      {5, F::HelperExited},          // sandbox helper
      {6, F::HelperExited},          // GPU: the runtime starts it again
      {7, F::HelperExited},          // plug-in
      {8, F::HelperExited},          // plug-in broker
      {9, F::HelperExited},          // another helper process
      {10, F::RendererExited},       // a kind newer than the program: taken as an ending of the page
      {-1, F::RendererExited},
  };
  for (const auto& c : cases) {
    // ProcessFailureOf accepts any INT32; the last two rows show values outside the listed kinds
    // falling back to RendererExited.
    const ProcessFailure f = ProcessFailureOf(c.kind);
    EXPECT_EQ(f.failure, c.failure) << c.kind;
    // The raw kind is carried through unchanged, even for 10 and -1.
    EXPECT_EQ(f.kind, c.kind);
    // Every kind gets a non-empty name, unknown ones included.
    EXPECT_FALSE(f.name.empty()) << c.kind;
  }
}

}  // namespace
}  // namespace kelo
