// A stand-in for the Flash player control, for the tests of the Windows program under Wine: an in-process
// COM server registered under the player's class that offers what the program uses of the real one. It
// logs every Movie write, SetVariable call and stored setting to <KELO_STANDIN_DIR>\standin.log (UTF-8,
// one line each) and raises FSCommand for every line "fscommand <command> [<args>]" that the test appends
// to <KELO_STANDIN_DIR>\commands.txt, which it polls ten times a second.
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The only class DllGetClassObject answers and GetUserClassID reports; kClsidKey has to spell the
// same GUID in registry form, or registration and lookup part ways.
constexpr CLSID kClsid = {0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// QueryInterface answers this IID with the IDispatch face, so a host that asks for the typed
// dispatch interface reaches the same GetIDsOfNames and Invoke.
constexpr IID kIid = {0xD27CDB6C, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// The events interface of this stand-in; the host finds it through IProvideClassInfo2.
constexpr IID kEventsIid = {0x6B1D0C52, 0x1F7A, 0x4E3B, {0x9A, 0x31, 0x5C, 0x0E, 0x2D, 0x77, 0x41, 0x10}};
// DllRegisterServer creates this key under HKEY_CLASSES_ROOT and DllUnregisterServer deletes it
// with all its subkeys.
constexpr wchar_t kClsidKey[] = L"CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}";
// GetIDsOfNames hands out these ids and Invoke dispatches on them; kFSCommand is only ever used
// outward, as the id invoked on the events sink.
constexpr DISPID kMovie = 102;
constexpr DISPID kSetVariable = 1001;
constexpr DISPID kFSCommand = 150;
// Each setting's id is kFirstSetting plus its index in kSettings, so "Scale" at index 5 gets 2005;
// Invoke subtracts to get the name back, so reordering the array changes every id after the
// change.
constexpr DISPID kFirstSetting = 2000;
constexpr const wchar_t* kSettings[] = {
    L"WMode",           L"Playing",    L"Loop",    L"Menu",        L"Quality2",          L"Scale",
    L"DeviceFont",      L"EmbedMovie", L"Profile", L"ProfilePort", L"SeamlessTabbing",   L"AllowNetworking",
    L"AllowFullScreen", L"FlashVars",  L"SAlign",  L"Base",        L"AllowScriptAccess", L"BGColor"};

// Set once by DllMain; used as the window class's instance and to find this DLL's path for
// registration.
HINSTANCE g_module = nullptr;
LONG g_objects = 0;

// With n = -1 the size WideCharToMultiByte reports includes the terminating zero, which pop_back
// drops (L"ab" gives 3 bytes, "ab" kept); with an explicit length no terminator is counted, so
// nothing is dropped. A null string gives an empty result.
std::string Utf8(const wchar_t* s, int n = -1) {
  if (!s) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), size, nullptr, nullptr);
  if (n < 0 && !out.empty()) out.pop_back();
  return out;
}

std::wstring Wide(const std::string& s) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), size);
  return out;
}

// The result always ends with a backslash; ".\" is used when the variable is unset or too long,
// since GetEnvironmentVariableW then returns the size it would need, which is at least MAX_PATH.
std::string Dir() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"KELO_STANDIN_DIR", buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? Utf8(buffer) + "\\" : std::string(".\\");
}

// Only double quotes are escaped; backslashes pass through, so a"b is logged as "a\"b".
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The file is opened and closed for every line, so each line is on disk before the next call;
// binary mode keeps the line ends as bare "\n".
void Log(const std::string& line) {
  std::ofstream out(std::filesystem::path(Wide(Dir() + "standin.log")), std::ios::app | std::ios::binary);
  out << line << "\n";
}

// Booleans are written directly as true or false; any other type is converted to a BSTR, and "?"
// stands for a value that will not convert. VariantInit makes the VariantClear call valid even
// when the conversion failed.
std::string Text(const VARIANT& v) {
  if (v.vt == VT_BOOL) return v.boolVal ? "true" : "false";
  VARIANT text;
  VariantInit(&text);
  std::string out = "?";
  if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT*>(&v), 0, VT_BSTR))) {
    out = Utf8(text.bstrVal, static_cast<int>(SysStringLen(text.bstrVal)));
  }
  VariantClear(&text);
  return out;
}

// One object serves every interface, including the single connection point of its own container,
// so all of them share one reference count and the state below.
class Control final : public IOleObject,
                      public IOleInPlaceObject,
                      public IDispatch,
                      public IConnectionPointContainer,
                      public IConnectionPoint,
                      public IProvideClassInfo2 {
 public:
  Control() { InterlockedIncrement(&g_objects); }

  // IUnknown.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is always answered with the IOleObject pointer, which keeps the object's identity
    // the same whatever interface it is asked through.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleObject)) {
      *out = static_cast<IOleObject*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject)) {
      *out = static_cast<IOleInPlaceObject*>(this);
    } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kIid)) {
      *out = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
      *out = static_cast<IConnectionPointContainer*>(this);
    } else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2)) {
      *out = static_cast<IProvideClassInfo2*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // Every successful answer carries a reference the caller must release.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  // The destructor is private, so deletion happens only here, when the count reaches zero.
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // IOleObject.
  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    // The new site is AddRef'd before the old one is released, so setting the same site again
    // cannot free it in between.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    Log(site ? "site set" : "site cleared");
    return S_OK;
  }
  STDMETHODIMP GetClientSite(IOleClientSite** out) override {
    *out = site_;
    if (site_) site_->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  // Close only destroys the window; the site and the events sink stay held until the object is
  // destroyed.
  STDMETHODIMP Close(DWORD) override {
    InPlaceDeactivate();
    Log("closed");
    return S_OK;
  }
  STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  // Only in-place activation and show are accepted; a second activation while the window exists
  // succeeds without making another. The rect is dereferenced, so it must not be null. The window
  // gets this object as its creation parameter, which ControlWindow stores at WM_NCCREATE, and the
  // window class has to be registered already, which CreateInstance does.
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT rect) override {
    if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW) return OLEOBJ_S_INVALIDVERB;
    if (window_) return S_OK;
    IOleInPlaceSite* in_place = nullptr;
    if (!site || FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&in_place)))) {
      return E_NOINTERFACE;
    }
    if (in_place->CanInPlaceActivate() != S_OK) {
      in_place->Release();
      return E_FAIL;
    }
    in_place->OnInPlaceActivate();
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos = *rect, clip = *rect;
    OLEINPLACEFRAMEINFO info{sizeof info, FALSE, nullptr, nullptr, 0};
    // The site may move pos and clip; the frame and document windows it returns are not needed and
    // are released at once.
    in_place->GetWindowContext(&frame, &doc, &pos, &clip, &info);
    if (frame) frame->Release();
    if (doc) doc->Release();
    in_place->Release();
    window_ = CreateWindowExW(0, L"KELOStandInControl", L"stand-in", WS_CHILD | WS_VISIBLE, pos.left, pos.top,
                              pos.right - pos.left, pos.bottom - pos.top, parent, nullptr, g_module, this);
    if (!window_) return E_FAIL;
    // Timer 1 fires every 100 ms and ControlWindow turns each tick into Poll; InPlaceDeactivate
    // kills the same id.
    SetTimer(window_, 1, 100, nullptr);
    Log("activated " + std::to_string(pos.right - pos.left) + "x" + std::to_string(pos.bottom - pos.top));
    return S_OK;
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID* out) override {
    *out = kClsid;
    return S_OK;
  }
  STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return S_OK; }
  STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  // Unadvise(DWORD) serves both IOleObject and IConnectionPoint (below): only the connection point hands
  // out cookies.
  STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD* out) override {
    *out = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT;
    return S_OK;
  }
  STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow and IOleInPlaceObject.
  STDMETHODIMP GetWindow(HWND* out) override {
    *out = window_;
    return window_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // Safe to call twice: only a call that finds a window destroys it and logs.
  STDMETHODIMP InPlaceDeactivate() override {
    if (window_) {
      KillTimer(window_, 1);
      DestroyWindow(window_);
      window_ = nullptr;
      Log("deactivated");
    }
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override { return S_OK; }
  // The size is logged only when it changes, so two calls with 640x480 give one line; it is
  // tracked even before activation, when there is no window to move.
  STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT) override {
    const std::string size =
        std::to_string(pos->right - pos->left) + "x" + std::to_string(pos->bottom - pos->top);
    if (window_)
      MoveWindow(window_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
    if (size != size_) Log("size " + size);
    size_ = size;
    return S_OK;
  }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }

  // IDispatch: IShockwaveFlash as far as the program uses it.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Only the first name is resolved (argument names are ignored), case-insensitively, so "movie"
  // gets 102.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count < 1) return E_INVALIDARG;
    ids[0] = DISPID_UNKNOWN;
    if (lstrcmpiW(names[0], L"Movie") == 0) ids[0] = kMovie;
    if (lstrcmpiW(names[0], L"SetVariable") == 0) ids[0] = kSetVariable;
    for (size_t i = 0; i < sizeof kSettings / sizeof *kSettings; ++i) {
      if (lstrcmpiW(names[0], kSettings[i]) == 0) ids[0] = kFirstSetting + static_cast<DISPID>(i);
    }
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  // DISPPARAMS lists arguments last first, so SetVariable's name is rgvarg[1] and its value
  // rgvarg[0]. Property gets, wrong argument counts and unknown ids all end in
  // DISP_E_MEMBERNOTFOUND, and no result is ever written.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    if (id == kMovie && (flags & DISPATCH_PROPERTYPUT) && params->cArgs == 1) {
      Log("movie " + Quote(Text(params->rgvarg[0])));
      return S_OK;
    }
    if (id == kSetVariable && (flags & DISPATCH_METHOD) && params->cArgs == 2) {
      Log("setvar " + Quote(Text(params->rgvarg[1])) + " " + Quote(Text(params->rgvarg[0])));
      return S_OK;
    }
    if (id >= kFirstSetting &&
        id < kFirstSetting + static_cast<DISPID>(sizeof kSettings / sizeof *kSettings) &&
        (flags & DISPATCH_PROPERTYPUT) && params->cArgs == 1) {
      Log("setting " + Utf8(kSettings[id - kFirstSetting]) + "=" + Text(params->rgvarg[0]));
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // IConnectionPointContainer and its one IConnectionPoint.
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // Only the events IID has a connection point, and it is this object itself, returned with a
  // reference.
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, kEventsIid)) return CONNECT_E_NOCONNECTION;
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP GetConnectionInterface(IID* out) override {
    *out = kEventsIid;
    return S_OK;
  }
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
    *out = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
  }
  // A single sink is kept: a second Advise is refused until Unadvise. The sink's own
  // QueryInterface supplies the reference held in sink_, and the cookie is always 1.
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
    if (sink_) return CONNECT_E_ADVISELIMIT;
    if (FAILED(sink->QueryInterface(kEventsIid, reinterpret_cast<void**>(&sink_))))
      return CONNECT_E_CANNOTCONNECT;
    *cookie = 1;
    Log("events connected");
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    if (cookie != 1 || !sink_) return CONNECT_E_NOCONNECTION;
    sink_->Release();
    sink_ = nullptr;
    Log("events disconnected");
    return S_OK;
  }
  STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

  // IProvideClassInfo2.
  STDMETHODIMP GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }
  // The host asks here for the default source interface to find which IID to advise on; every
  // other kind is refused.
  STDMETHODIMP GetGUID(DWORD kind, GUID* out) override {
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *out = kEventsIid;
    return S_OK;
  }

  // Raises FSCommand for the commands the test has added since the last look.
  void Poll() {
    // The guard sits before the flag is set, so a nested tick returns at once and the outer call
    // finishes the lines.
    if (polling_) return;  // a command's handler may open a box whose loop ticks this timer again
    polling_ = true;
    // The whole file is reread on every tick and done_ counts the lines already handled, so only
    // lines appended since then act; a missing file reads as no lines.
    std::ifstream in(std::filesystem::path(Wide(Dir() + "commands.txt")), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    while (done_ < lines.size()) {
      const std::string line = lines[done_++];
      std::istringstream words(line);
      std::string verb, command, args;
      // The verb and command are single words and the rest of the line, leading blanks skipped, is
      // the argument text: "fscommand quit now please" raises "quit" with "now please". Lines with
      // other verbs are still counted as done.
      words >> verb >> command;
      std::getline(words >> std::ws, args);
      if (verb != "fscommand") continue;
      Log("raise " + Quote(command) + " " + Quote(args));
      Fire(Wide(command), Wide(args));
    }
    polling_ = false;
  }

 private:
  ~Control() {
    if (sink_) sink_->Release();
    if (site_) site_->Release();
    InterlockedDecrement(&g_objects);
  }

  // The extra reference keeps the sink alive if the program's handler calls Unadvise while Invoke
  // runs. Both BSTRs are freed by VariantClear after the call, and Invoke's result is not looked
  // at.
  void Fire(const std::wstring& command, const std::wstring& args) {
    if (!sink_) {
      Log("no events sink");
      return;
    }
    IDispatch* sink = sink_;
    sink->AddRef();
    VARIANT v[2];
    v[1].vt = VT_BSTR;  // command first, the last argument comes first in the array
    v[1].bstrVal = SysAllocString(command.c_str());
    v[0].vt = VT_BSTR;
    v[0].bstrVal = SysAllocString(args.c_str());
    DISPPARAMS params{v, nullptr, 2, 0};
    sink->Invoke(kFSCommand, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                 nullptr);
    VariantClear(&v[0]);
    VariantClear(&v[1]);
    sink->Release();
  }

  // The count starts at 1 for the creator; CreateInstance gives that reference up once
  // QueryInterface has added the caller's.
  LONG refs_ = 1;
  IOleClientSite* site_ = nullptr;
  IDispatch* sink_ = nullptr;
  HWND window_ = nullptr;
  std::string size_;
  // How many lines of the commands file have already been handled.
  size_t done_ = 0;
  bool polling_ = false;
};

// Messages that arrive before WM_NCCREATE find no pointer stored yet, hence the null check. The
// reference held around Poll keeps the control alive if a command's handler releases it.
LRESULT CALLBACK ControlWindow(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* control = reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_TIMER && control) {
    control->AddRef();
    control->Poll();
    control->Release();
    return 0;
  }
  // The control paints its whole client area grey; returning 1 tells Windows the background is
  // erased.
  if (message == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(reinterpret_cast<HDC>(wparam), &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    return 1;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A single static factory: AddRef and Release return constants and never delete it.
class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The window class is registered on every creation; once it exists the later registrations fail
  // and the failure is ignored.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ControlWindow;
    wc.hInstance = g_module;
    wc.lpszClassName = L"KELOStandInControl";
    RegisterClassW(&wc);
    auto* control = new Control;
    // If QueryInterface fails, the Release that follows drops the only reference and deletes the
    // control; otherwise the caller holds the one that remains.
    const HRESULT hr = control->QueryInterface(iid, out);
    control->Release();
    Log("created");
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

// Only live Control objects are counted; the static factory never holds the DLL.
STDAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

// The default value is this DLL's path; its byte length includes the terminator, so a 10-character
// path writes 22 bytes.
STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(g_module, path, MAX_PATH);
  HKEY key = nullptr;
  const std::wstring server = std::wstring(kClsidKey) + L"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  const wchar_t model[] = L"Apartment";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                 static_cast<DWORD>(static_cast<std::size_t>(lstrlenW(path) + 1) * sizeof(wchar_t)));
  // sizeof model counts the terminator too: 10 characters plus one, 22 bytes.
  RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model);
  RegCloseKey(key);
  return S_OK;
}

// The whole CLSID key goes with its subkeys; the result is not checked and S_OK is always
// returned.
STDAPI DllUnregisterServer() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kClsidKey);
  return S_OK;
}
