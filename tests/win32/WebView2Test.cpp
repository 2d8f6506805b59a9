// The program's own WebView2 declarations: every named method is called through a
// probe whose slots record their number, and must land on the slot of the runtime's published table
// (written out here again, from that table). The runtime loader's tests are in WebView2RuntimeTest.cpp.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "backends/win32/WebView2.h"

namespace kelo {
namespace {

using namespace wv2;

// An object of numbered slots: calling slot N records N.
struct Probe {
  void** table;
  int hit = -1;
};
template <int N>
HRESULT STDMETHODCALLTYPE Hit(Probe* self) {
  self->hit = N;
  return S_OK;
}
template <size_t... I>
void** ProbeTable(std::index_sequence<I...>) {
  static void* table[] = {reinterpret_cast<void*>(&Hit<static_cast<int>(I)>)...};
  return table;
}

// The slot that a call of `method` through the declarations reaches.
template <class I, class R, class... A>
int SlotOf(R (I::*method)(A...)) {
  Probe probe{ProbeTable(std::make_index_sequence<80>())};
  I* object = reinterpret_cast<I*>(&probe);
  (object->*method)(A{}...);
  return probe.hit;
}

struct SlotCase {
  const char* method;
  int reached;
  int slot;  // the runtime's table
};

TEST(WebView2Declarations, EveryMethodSitsAtItsSlot) {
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
  for (const SlotCase& c : cases) EXPECT_EQ(c.reached, c.slot) << c.method;
}

TEST(WebView2Declarations, ValuesPassedByValueHaveTheRuntimesSizes) {
  EXPECT_EQ(sizeof(Color), 4u);
  EXPECT_EQ(sizeof(EventRegistrationToken), 8u);
  EXPECT_EQ(sizeof(RECT), 16u);
  const Color c{0xFF, 1, 2, 3};
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&c)[0], 0xFF);  // A first
}

}  // namespace
}  // namespace kelo
