// The program's own WebView2 declarations (backends/win32/WebView2.h) against the public SDK's table
// (webview2-abi.tsv, compiled into WebView2AbiTable.h): every interface the header declares has the
// table's IID and base, and every slot it declares, named or a placeholder, is reached by a call through
// the declaration at the number the table gives that method. The list of what the header declares is
// read from the header at build time (WebView2Declared.inc), so a method added there is checked too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

#include "WebView2AbiTable.h"
#include "backends/win32/WebView2.h"

namespace kelo {
namespace {

using namespace wv2;
using wv2abi::AbiInterface;
using wv2abi::FindAbiInterface;

std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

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
constexpr int kProbeSlots = 128;
template <size_t... I>
void** ProbeTable(std::index_sequence<I...>) {
  static void* table[] = {reinterpret_cast<void*>(&Hit<static_cast<int>(I)>)...};
  return table;
}

// The slot that a call of `method` through the declarations reaches.
template <class I, class R, class... A>
int SlotOf(R (I::*method)(A...)) {
  Probe probe{ProbeTable(std::make_index_sequence<kProbeSlots>())};
  I* object = reinterpret_cast<I*>(&probe);
  (object->*method)(A{}...);
  return probe.hit;
}

// What the checks found, one line per difference.
struct Findings {
  int interfaces = 0;
  int slots = 0;
  std::string differences;
  void Differ(const std::string& line) { differences += line + "\n"; }
};

template <class I, class Base>
void CheckInterface(Findings& f, const char* name, const char* base) {
  static_assert(std::is_base_of_v<Base, I>, "the list names another base than the declaration");
  ++f.interfaces;
  const AbiInterface* abi = FindAbiInterface(name);
  if (!abi) return f.Differ(std::string(name) + ": not an interface of the SDK's table");
  if (!IsEqualGUID(I::kIid, abi->iid))
    f.Differ(std::string(name) + ": IID " + GuidText(I::kIid) + ", the SDK's is " + abi->iid_text);
  if (std::string(base) != abi->base)
    f.Differ(std::string(name) + ": derived from " + base + ", the SDK's from " + abi->base);
}

void CheckSlot(Findings& f, const char* name, const std::string& method, int reached,
               const std::string& expected_method) {
  ++f.slots;
  const AbiInterface* abi = FindAbiInterface(name);
  if (!abi) return;  // reported with the interface
  const char* at = wv2abi::AbiMethodAt(name, reached);
  if (reached < 3 || reached >= abi->slots || !at) {
    f.Differ(std::string(name) + "::" + method + ": at slot " + std::to_string(reached) + ", beyond the " +
             std::to_string(abi->slots) + " slots of the SDK's table");
  } else if (expected_method != at) {
    std::string where;
    for (const auto& s : wv2abi::kAbiSlots) {
      if (std::string(s.interface_name) == name && expected_method == s.method)
        where = ", which has it at slot " + std::to_string(s.slot);
    }
    f.Differ(std::string(name) + "::" + method + ": at slot " + std::to_string(reached) +
             ", where the SDK's table has " + at + where);
  }
}

Findings CheckDeclarations() {
  Findings f;
#define KELO_ABI_INTERFACE(I, B) CheckInterface<I, B>(f, #I, #B);
#define KELO_ABI_METHOD(I, M) CheckSlot(f, #I, #M, SlotOf(&I::M), #M);
  // A placeholder's number is the slot it holds, whatever the method there is.
#define KELO_ABI_UNUSED(I, N)                                                                 \
  {                                                                                           \
    const int reached = SlotOf(&I::Unused##N);                                                \
    const char* at = wv2abi::AbiMethodAt(#I, N);                                              \
    CheckSlot(f, #I, "Unused" #N, reached, reached == N && at ? at : "a placeholder at " #N); \
  }
#include "WebView2Declared.inc"
#undef KELO_ABI_INTERFACE
#undef KELO_ABI_METHOD
#undef KELO_ABI_UNUSED
  return f;
}

TEST(WebView2Abi, EveryDeclaredInterfaceHasTheSdksIidBaseAndSlots) {
  const Findings f = CheckDeclarations();
  // The header declares 30 interfaces with 161 slots; a list that found far fewer has stopped reading it.
  EXPECT_GE(f.interfaces, 30);
  EXPECT_GE(f.slots, 150);
  EXPECT_EQ(f.differences, "") << "checked " << f.interfaces << " interfaces and " << f.slots << " slots";
}

// The check itself: a declaration with a method left out, or one with another IID, is found.
struct ICoreWebView2NavigationCompletedEventArgs_MethodLeftOut : IUnknown {
  static constexpr GUID kIid = ICoreWebView2NavigationCompletedEventArgs::kIid;
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(INT32* status) = 0;  // 4 in the SDK, 3 here
};
struct ICoreWebView2ProcessFailedEventHandler_MistypedIid : IUnknown {
  static constexpr GUID kIid = {0x79E0AEA4, 0x990B, 0x42D9, {0xA1, 0xD0, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
};

TEST(WebView2Abi, TheCheckFindsAMissingMethodAndAMistypedIid) {
  Findings f;
  CheckSlot(f, "ICoreWebView2NavigationCompletedEventArgs", "get_WebErrorStatus",
            SlotOf(&ICoreWebView2NavigationCompletedEventArgs_MethodLeftOut::get_WebErrorStatus),
            "get_WebErrorStatus");
  EXPECT_EQ(f.differences,
            "ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus: at slot 3, where the SDK's table "
            "has get_IsSuccess, which has it at slot 4\n");
  Findings g;
  CheckInterface<ICoreWebView2ProcessFailedEventHandler_MistypedIid, IUnknown>(
      g, "ICoreWebView2ProcessFailedEventHandler", "IUnknown");
  EXPECT_EQ(g.differences,
            "ICoreWebView2ProcessFailedEventHandler: IID 79E0AEA4-990B-42D9-A1D0-0FCC2E5BC7F1, the SDK's is "
            "79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1\n");
  Findings h;
  CheckInterface<ICoreWebView2Controller2, ICoreWebView2Controller>(h, "ICoreWebView2Controller2",
                                                                    "IUnknown");
  EXPECT_EQ(h.differences,
            "ICoreWebView2Controller2: derived from IUnknown, the SDK's from ICoreWebView2Controller\n");
}

TEST(WebView2Abi, TheTableHasTheSdksShape) {
  // Every interface's slots run from 3 to its size without a gap, and its base is in the table.
  for (const AbiInterface& i : wv2abi::kAbiInterfaces) {
    for (int slot = 3; slot < i.slots; ++slot)
      EXPECT_NE(wv2abi::AbiMethodAt(i.name, slot), nullptr) << i.name << " slot " << slot;
    if (std::string(i.base) != "IUnknown") {
      const AbiInterface* base = FindAbiInterface(i.base);
      ASSERT_NE(base, nullptr) << i.name << ": base " << i.base;
      EXPECT_GT(i.slots, base->slots) << i.name;
      for (int slot = 3; slot < base->slots; ++slot)
        EXPECT_STREQ(wv2abi::AbiMethodAt(i.name, slot), wv2abi::AbiMethodAt(i.base, slot)) << i.name;
    }
  }
  EXPECT_EQ(GuidText(FindAbiInterface("ICoreWebView2")->iid), "76ECEACB-0462-4D94-AC83-423A6793775E");
}

}  // namespace
}  // namespace kelo
