/*
 * Hosts the Shockwave Flash ActiveX control in a window for the Win32 backend. FlashPlayer creates
 * the control through COM, gives it a FlashSite that acts as client site, in-place site and frame
 * over the parent window's handle, applies the stored settings, connects a FlashEvents sink to the
 * control's events connection point, and activates it in place. FSCommand events reach OnEvent: on
 * the user-interface thread they are raised at once; from any other thread they are queued and a
 * message to a hidden message-only window drains them on that thread. Teardown undoes the set-up,
 * both when construction fails and when the player is destroyed. A message filter passes keys for
 * the control through its accelerator translation.
 */
#include "backends/win32/FlashPlayer.h"

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backends/win32/WindowObject.h"
#include "framework/win32/Win32Util.h"
#include "resources/FormLayout.h"

namespace kelo {

namespace {

using win32::FromWide;
using win32::Wide;

// The buffer of 16 holds "0x", eight hex digits and the terminating null; the system's text for
// the code follows in parentheses.
std::string HresultText(HRESULT hr) {
  char hex[16];
  wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(hex) + " (" + win32::SystemErrorText(static_cast<DWORD>(hr)) + ")";
}

// Nulls the pointer after releasing it, so a second call on the same pointer does nothing.
template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A VARIANT that clears itself.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v); }
  // These helpers overwrite vt and the value without clearing what the VARIANT held, so a caller
  // that refills one must clear it in between, as PutSetting does. Text passes the length
  // explicitly, so embedded null characters are kept.
  static void Text(VARIANT& v, UStringView s) {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(reinterpret_cast<const wchar_t*>(s.data()), static_cast<UINT>(s.size()));
  }
  static void Bool(VARIANT& v, bool b) {
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  static void Int(VARIANT& v, int i) {
    v.vt = VT_I4;
    v.lVal = i;
  }
};

// The text of an event argument, whatever type the control passes it as.
UString ArgumentText(const VARIANT& arg) {
  // Converts into a separate VARIANT so the caller's argument is left unchanged; a failed
  // conversion or a null BSTR gives an empty text.
  VARIANT text;
  VariantInit(&text);
  UString out;
  if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT*>(&arg), 0, VT_BSTR)) && text.bstrVal) {
    out = FromWide(text.bstrVal, SysStringLen(text.bstrVal));
  }
  VariantClear(&text);
  return out;
}

// Reference counting shared by our COM objects.
class RefCounted {
 protected:
  ULONG AddRefImpl() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG ReleaseImpl() {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  virtual ~RefCounted() = default;

 private:
  // Starts at 1, so the creator's new already holds one reference and must end it with Release,
  // never delete; the virtual destructor lets delete this reach the derived class.
  LONG refs_ = 1;
};

// The container side of the control: client site, in-place site and frame, all over one window.
class FlashSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, RefCounted {
 public:
  explicit FlashSite(HWND window) : window_(window) {}

  // The pointer is the player's own in_place_, which the player releases; Detach must clear it
  // first.
  void SetObject(IOleInPlaceObject* in_place) { in_place_ = in_place; }
  IOleInPlaceActiveObject* ActiveObject() const { return active_; }
  // After Detach, SetBounds and OnPosRectChange no longer reach the in-place object, and the
  // reference to the active object is dropped.
  void Detach() {
    in_place_ = nullptr;
    SafeRelease(active_);
  }
  const RECT& Bounds() const { return bounds_; }
  // Before in-place activation there is no object yet, so the bounds are only stored and later
  // passed to DoVerb.
  void SetBounds(const RECT& r) {
    bounds_ = r;
    if (in_place_) in_place_->SetObjectRects(&bounds_, &bounds_);
  }

  // IUnknown.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // All three interfaces share one IUnknown; IOleWindow is answered by the in-place site and
    // IOleInPlaceUIWindow by the frame, since both derive from them.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  // IOleClientSite.
  STDMETHODIMP SaveObject() override { return S_OK; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (of both the in-place site and the frame).
  STDMETHODIMP GetWindow(HWND* out) override {
    if (!out) return E_POINTER;
    *out = window_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite.
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                                LPOLEINPLACEFRAMEINFO info) override {
    if (!frame || !doc || !pos || !clip || !info) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame handed out carries its own reference, which the control releases. No separate
    // document window is offered, and the position and clip rectangles are the same bounds.
    AddRef();
    *doc = nullptr;
    *pos = bounds_;
    *clip = bounds_;
    info->fMDIApp = FALSE;
    info->hwndFrame = window_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  // The requested rectangle is ignored and the stored bounds are applied again.
  STDMETHODIMP OnPosRectChange(LPCRECT r) override {
    if (!r) return E_POINTER;
    // The control stays where the host puts it.
    if (in_place_) in_place_->SetObjectRects(&bounds_, &bounds_);
    return S_OK;
  }

  // IOleInPlaceUIWindow.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  // The new object is referenced before the old one is released, so passing the same object again
  // never drops its count to zero.
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) override {
    if (active) active->AddRef();
    SafeRelease(active_);
    active_ = active;
    return S_OK;
  }

  // IOleInPlaceFrame.
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE tells the control the frame handles no accelerators, so the key goes on as usual.
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

 private:
  // Private so that only Release, through RefCounted, deletes the site.
  ~FlashSite() override { SafeRelease(active_); }

  HWND window_;
  RECT bounds_{};
  IOleInPlaceObject* in_place_ = nullptr;  // not owned
  IOleInPlaceActiveObject* active_ = nullptr;
};

// The sink of the control's events: an IDispatch that answers the events interface.
class FlashEvents final : public IDispatch, RefCounted {
 public:
  using Handler = std::function<void(const UString& command, const UString& args)>;
  FlashEvents(const IID& events_iid, Handler handler) : iid_(events_iid), handler_(std::move(handler)) {}
  // Cleared during Teardown: the control may still hold a reference to the sink, and later events
  // must not reach the destroyed player that the handler captures.
  void Detach() { handler_ = nullptr; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Also answers to the events interface found at connect time, which the connection point may
    // ask for when Advise is called.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, iid_)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    // Any other call, including one with too few arguments or after Detach, is accepted and
    // ignored.
    if (id != kFSCommandDispId || !params || params->cArgs < 2 || !handler_) return S_OK;
    // Arguments come last first: command, then args.
    const UString command = ArgumentText(params->rgvarg[params->cArgs - 1]);
    // With cArgs 2, rgvarg[1] is the command and rgvarg[0] the args; with 3, rgvarg[2] and
    // rgvarg[1] are used and the extra argument is ignored.
    const UString args = ArgumentText(params->rgvarg[params->cArgs - 2]);
    // A copy, so a handler that leads to Detach during the call does not destroy the function
    // object while it runs.
    const Handler handler = handler_;
    try {
      handler(command, args);
    } catch (...) {
      // The program's handler is guarded; nothing may cross back into the control.
    }
    return S_OK;
  }

 private:
  ~FlashEvents() override = default;
  IID iid_;
  Handler handler_;
};

// The interface of the control's events: the default source of its class information, or else the first
// connection point that is not the property-change one.
bool FindEventsInterface(IUnknown* control, IConnectionPointContainer* container, IID& iid) {
  IProvideClassInfo2* info = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)))) {
    const HRESULT hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iid);
    info->Release();
    if (SUCCEEDED(hr)) return true;
  }
  IEnumConnectionPoints* points = nullptr;
  if (FAILED(container->EnumConnectionPoints(&points)) || !points) return false;
  bool found = false;
  IConnectionPoint* point = nullptr;
  // Next is called for one element at a time, which is why the fetched count may be null; each
  // point is released whether it matched or not, and the loop stops at the first match.
  while (!found && points->Next(1, &point, nullptr) == S_OK) {
    IID candidate;
    if (SUCCEEDED(point->GetConnectionInterface(&candidate)) &&
        !IsEqualIID(candidate, IID_IPropertyNotifySink)) {
      iid = candidate;
      found = true;
    }
    point->Release();
  }
  points->Release();
  return found;
}

// Holds one reference to each of the control's interfaces, plus the references created with the
// site and the sink; Teardown releases all of them.
class FlashPlayer final : public TShockwaveFlash {
 public:
  FlashPlayer(Win32Platform& platform, Win32Window& parent, const PlayerSettings& settings);
  ~FlashPlayer() override;

  // PutProperty gives E_POINTER once the control is gone, so this throws then as well.
  void SetMovie(const UString& path) override {
    VARIANT value;
    Variant::Text(value, path);
    const HRESULT hr = PutProperty(kMovieDispId, value);
    VariantClear(&value);
    if (FAILED(hr)) throw Error("The player did not take the movie: " + HresultText(hr));
  }

  void SetVariable(const UString& name, const UString& value) override {
    if (!flash_) throw Error("The player is gone");
    DISPID id = DISPID_UNKNOWN;
    // GetIDsOfNames takes writable strings, so the name is kept in a local array.
    wchar_t method[] = L"SetVariable";
    LPOLESTR names[] = {method};
    HRESULT hr = flash_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
      VARIANT args[2];
      Variant::Text(args[0], value);  // the last argument first
      Variant::Text(args[1], name);
      // A method call passes no named arguments, unlike PutProperty.
      DISPPARAMS params{args, nullptr, 2, 0};
      hr = flash_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                          nullptr);
      VariantClear(&args[0]);
      VariantClear(&args[1]);
    }
    if (FAILED(hr))
      throw Error("The player did not take the variable " + ToUtf8(name) + ": " + HresultText(hr));
  }

  // aligned_ makes every later resize of the parent call this again, so the control keeps filling
  // the client area.
  void AlignToClient() override {
    aligned_ = true;
    RECT client{};
    GetClientRect(parent_.Handle(), &client);
    site_->SetBounds(client);
  }

  void Raise(const UString& command, const UString& args) { RaiseFSCommand(command, args); }

 private:
  // A property put needs exactly one named argument, DISPID_PROPERTYPUT, alongside the value.
  HRESULT PutProperty(DISPID id, VARIANT& value) {
    if (!flash_) return E_POINTER;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return flash_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                          nullptr);
  }
  // A stored setting, by its property name. A control that does not know the property keeps its default.
  void PutSetting(const wchar_t* name, VARIANT& value) {
    std::wstring copy(name);
    LPOLESTR names[] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(flash_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
      PutProperty(id, value);
    // The value is cleared whether or not the property was found or taken, so ApplySettings can
    // refill the same VARIANT; a failed put is ignored.
    VariantClear(&value);
  }
  void ApplySettings(const PlayerSettings& s);
  void ConnectEvents();
  void OnEvent(const UString& command, const UString& args);
  void Teardown();
  static LRESULT CALLBACK EventWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  Win32Platform& platform_;
  Win32Window& parent_;
  FlashSite* site_ = nullptr;
  IOleObject* ole_ = nullptr;
  IDispatch* flash_ = nullptr;
  IOleInPlaceObject* in_place_ = nullptr;
  IConnectionPoint* events_point_ = nullptr;
  FlashEvents* events_ = nullptr;
  DWORD events_cookie_ = 0;
  // 0 means no filter was added, which the destructor checks.
  int filter_ = 0;
  bool aligned_ = false;
  // Events that arrive on another thread wait here for the user-interface thread.
  DWORD ui_thread_ = GetCurrentThreadId();
  HWND event_window_ = nullptr;
  std::mutex queue_mutex_;
  std::deque<std::pair<UString, UString>> queue_;
};

constexpr wchar_t kEventWindowClass[] = L"KELOFlashEvents";
constexpr UINT kQueuedEvent = WM_APP + 1;

FlashPlayer::FlashPlayer(Win32Platform& platform, Win32Window& parent, const PlayerSettings& settings)
    : platform_(platform), parent_(parent) {
  // The class is registered at each construction; a later registration of the same class fails and
  // its result is ignored. The player is passed as the creation parameter, which
  // win32::WindowObject receives through lparam in the window procedure.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = EventWindowProcedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kEventWindowClass;
  RegisterClassExW(&wc);
  event_window_ =
      CreateWindowExW(0, kEventWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  // Only the event window exists at this point, so Teardown here just destroys it.
  HRESULT hr = CoCreateInstance(kShockwaveFlashClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&ole_));
  if (FAILED(hr)) {
    Teardown();
    if (hr == REGDB_E_CLASSNOTREG)
      throw Error("The Flash player ActiveX control is not registered on this system");
    throw Error("The Flash player cannot be created: " + HresultText(hr));
  }
  try {
    hr = ole_->QueryInterface(kShockwaveFlashIid, reinterpret_cast<void**>(&flash_));
    if (FAILED(hr)) throw Error("The Flash player has no IShockwaveFlash interface: " + HresultText(hr));

    site_ = new FlashSite(parent_.Handle());
    const ControlBounds& b = kMainFormLayout.player_bounds;
    const HDC screen = GetDC(nullptr);
    // Falls back to 96 when no screen device context is available.
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    const int design = kMainFormLayout.design_pixels_per_inch;
    // Scales design units to the screen: a left of 10 with a design of 96 pixels per inch on a
    // 144-dpi screen gives MulDiv(10, 144, 96) = 15. Right and bottom are left plus width and top
    // plus height.
    const RECT bounds{MulDiv(b.left, dpi, design), MulDiv(b.top, dpi, design),
                      MulDiv(b.left + b.width, dpi, design), MulDiv(b.top + b.height, dpi, design)};
    site_->SetBounds(bounds);

    DWORD misc = 0;
    ole_->GetMiscStatus(DVASPECT_CONTENT, &misc);
    // The control's OLEMISC_SETCLIENTSITEFIRST bit decides whether it gets the site before its
    // initialisation and settings or after them.
    const bool site_first = (misc & OLEMISC_SETCLIENTSITEFIRST) != 0;
    if (site_first) ole_->SetClientSite(site_);
    IPersistStreamInit* persist = nullptr;
    if (SUCCEEDED(ole_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
      // InitNew gives the control a fresh state before the settings are applied to it.
      persist->InitNew();
      persist->Release();
    }
    ApplySettings(settings);
    if (!site_first) ole_->SetClientSite(site_);
    ConnectEvents();

    RECT pos = site_->Bounds();
    hr = ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, parent_.Handle(), &pos);
    if (FAILED(hr)) throw Error("The Flash player cannot be shown in the window: " + HresultText(hr));
    if (SUCCEEDED(ole_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place_)))) {
      site_->SetObject(in_place_);
      // Pushes the stored bounds to the in-place object, which did not exist when they were first
      // set.
      site_->SetBounds(site_->Bounds());
    }
  } catch (...) {
    // The destructor never runs for a constructor that throws, so everything created so far is
    // released here.
    Teardown();
    throw;
  }

  // These callbacks hold this; the destructor clears them before tearing down.
  parent_.SetResizeHandler([this](int, int) {
    if (aligned_) AlignToClient();
  });
  parent_.SetFocusTarget([this] {
    HWND control = nullptr;
    if (in_place_ && SUCCEEDED(in_place_->GetWindow(&control)) && control) SetFocus(control);
  });
  // Keys for the control go through its accelerator translation first, as in any ActiveX container.
  filter_ = platform_.AddMessageFilter([this](MSG& m) {
    // Only keyboard messages are considered.
    if (m.message < WM_KEYFIRST || m.message > WM_KEYLAST) return false;
    IOleInPlaceActiveObject* active = site_ ? site_->ActiveObject() : nullptr;
    HWND control = nullptr;
    if (!active || !in_place_ || FAILED(in_place_->GetWindow(&control))) return false;
    // Only keys sent to the control's window or one of its child windows are offered to it.
    if (m.hwnd != control && !IsChild(control, m.hwnd)) return false;
    // True when the control consumed the key.
    return active->TranslateAccelerator(&m) == S_OK;
  });
}

// Callbacks and the filter go first, so none of them reaches a player that is half torn down.
FlashPlayer::~FlashPlayer() {
  parent_.SetResizeHandler(nullptr);
  parent_.SetFocusTarget(nullptr);
  if (filter_) platform_.RemoveMessageFilter(filter_);
  Teardown();
}

void FlashPlayer::Teardown() {
  if (events_point_) {
    // A cookie of 0 means Advise never succeeded, so there is nothing to unadvise.
    if (events_cookie_) events_point_->Unadvise(events_cookie_);
    SafeRelease(events_point_);
  }
  if (events_) {
    // Detached before the release, since the connection point or the control may still hold
    // references to the sink.
    events_->Detach();
    events_->Release();
    events_ = nullptr;
  }
  if (in_place_) in_place_->InPlaceDeactivate();
  // The site forgets the in-place object before that object is released just below.
  if (site_) site_->Detach();
  SafeRelease(in_place_);
  if (ole_) {
    ole_->Close(OLECLOSE_NOSAVE);
    // Taking the site away from the control ends the control's reference to it before the site's
    // own reference is dropped.
    ole_->SetClientSite(nullptr);
  }
  SafeRelease(flash_);
  SafeRelease(ole_);
  // Drops the reference the site was created with; every pointer is nulled, so a second Teardown
  // does nothing more.
  SafeRelease(site_);
  if (event_window_) {
    DestroyWindow(event_window_);
    event_window_ = nullptr;
  }
}

// One VARIANT serves every setting; PutSetting clears it after each use.
void FlashPlayer::ApplySettings(const PlayerSettings& s) {
  VARIANT v;
  const auto text = [&](const wchar_t* name, std::u16string_view value) {
    // An empty stored text is no setting: the control keeps its own default.
    if (value.empty()) return;
    Variant::Text(v, value);
    PutSetting(name, v);
  };
  const auto flag = [&](const wchar_t* name, bool value) {
    Variant::Bool(v, value);
    PutSetting(name, v);
  };
  text(L"WMode", s.wmode);
  flag(L"Playing", s.playing);
  flag(L"Loop", s.loop);
  flag(L"Menu", s.menu);
  text(L"Quality2", s.quality);
  text(L"Scale", s.scale);
  flag(L"DeviceFont", s.device_font);
  flag(L"EmbedMovie", s.embed_movie);
  flag(L"Profile", s.profile);
  // The port is always sent, even when it is 0.
  Variant::Int(v, s.profile_port);
  PutSetting(L"ProfilePort", v);
  flag(L"SeamlessTabbing", s.seamless_tabbing);
  text(L"AllowNetworking", s.allow_networking);
  // Full-screen permission is always sent, as the text true or false.
  text(L"AllowFullScreen", s.allow_full_screen ? u"true" : u"false");
  text(L"Movie", s.movie);
  text(L"FlashVars", s.flash_vars);
  text(L"SAlign", s.salign);
  text(L"Base", s.base);
  text(L"AllowScriptAccess", s.allow_script_access);
  text(L"BGColor", s.bgcolor);
}

// Any throw here is caught by the constructor, which then tears down whatever was connected.
void FlashPlayer::ConnectEvents() {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(ole_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    throw Error("The Flash player offers no events");
  }
  IID iid{};
  HRESULT hr = FindEventsInterface(ole_, container, iid) ? container->FindConnectionPoint(iid, &events_point_)
                                                         : E_NOINTERFACE;
  container->Release();
  if (FAILED(hr) || !events_point_)
    throw Error("The Flash player offers no FSCommand event: " + HresultText(hr));
  // The sink's handler captures this; Teardown detaches it before the player is destroyed.
  events_ =
      new FlashEvents(iid, [this](const UString& command, const UString& args) { OnEvent(command, args); });
  // The cookie is kept for Unadvise in Teardown.
  hr = events_point_->Advise(events_, &events_cookie_);
  if (FAILED(hr)) throw Error("The Flash player's events cannot be connected: " + HresultText(hr));
}

void FlashPlayer::OnEvent(const UString& command, const UString& args) {
  if (GetCurrentThreadId() == ui_thread_) {
    Raise(command, args);
    return;
  }
  // Not the window's thread: the event is raised there, from the message loop.
  {
    std::lock_guard lock(queue_mutex_);
    queue_.emplace_back(command, args);
  }
  // Without the event window nothing is posted, and the event stays in the queue.
  if (event_window_) PostMessageW(event_window_, kQueuedEvent, 0, 0);
}

// One posted message drains the whole queue, so later messages may find it empty and do nothing.
LRESULT CALLBACK FlashPlayer::EventWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = win32::WindowObject<FlashPlayer>(hwnd, message, lparam);
  if (self && message == kQueuedEvent) {
    for (;;) {
      std::pair<UString, UString> event;
      {
        // The lock is released before the event is raised, so a handler that queues further events
        // does not wait on itself.
        std::lock_guard lock(self->queue_mutex_);
        if (self->queue_.empty()) break;
        event = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      try {
        // Exceptions are swallowed so one failing event neither stops the rest nor leaves the
        // window procedure.
        self->Raise(event.first, event.second);
      } catch (...) {
      }
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// Errors from construction, such as a control that is not registered, reach the caller as Error
// exceptions.
std::unique_ptr<TShockwaveFlash> CreateFlashPlayer(Win32Platform& platform, Win32Window& parent,
                                                   const PlayerSettings& settings) {
  auto player = std::make_unique<FlashPlayer>(platform, parent, settings);
  return player;
}

}  // namespace kelo
