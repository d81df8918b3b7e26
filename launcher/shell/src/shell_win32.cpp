// The Win32 + WebView2 backend of the shell: the window, the web view's message channel, and the
// embedded assets served on the app's own origin. The page's calls and the shell's messages are
// the core's (shell_core.h). The runtime is reached through
// WebView2Loader.dll beside the program, loaded at run time.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.h"
#include "builtins_win32.h"
#include "page_protocol.h"
#include "platform/files.h"
#include "shell/command_queue.h"
#include "shell/descriptor.h"
#include "shell/fatal.h"
#include "shell/shell.h"
#include "webview2_api_win32.h"

namespace shell {

namespace {

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr wchar_t kWindowClass[] = L"VantaeShellWindow";
constexpr wchar_t kShadowWindowClass[] = L"VantaeShellWindowShadow";
constexpr wchar_t kLoopClass[] = L"VantaeShellLoop";
constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

// The web view's channel: the page posts text, the shell posts each message as JSON.
constexpr ScriptTransport kTransport{
    .post = R"JS((window.chrome && window.chrome.webview)
      ? function (text) { window.chrome.webview.postMessage(text); }
      : null)JS",
    .receive = R"JS(window.chrome.webview.addEventListener('message', function (message) {
    receive(message.data);
  });)JS",
};

// "the system's text (os error N)" for Win32 codes inside an HRESULT; the HRESULT's own number
// for the others.
vantae::Error hresult_error(HRESULT result) {
  // HRESULT_FROM_WIN32 values carry facility Win32, so HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
  // becomes os error 2 with the system's text. A code of any other facility is shown as its raw
  // hex number instead.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    return vantae::Error::from_os_error(HRESULT_CODE(result));
  }
  // "HRESULT 0x" is 10 characters; with eight hex digits and the terminator that makes 19, well
  // inside 32.
  char text[32];
  // The cast to unsigned makes failure codes, whose top bit is set, print as eight plain hex
  // digits, for example 0x80004005, rather than as a negative number.
  std::snprintf(text, sizeof text, "HRESULT 0x%08lx", static_cast<unsigned long>(result));
  return vantae::Error(text);
}

// Takes over a string that the runtime allocated.
std::string take_string(LPWSTR text) {
  // A null string from the runtime becomes an empty string, and nothing is freed.
  if (text == nullptr) return {};
  std::string result = from_wide(text);
  // Freed only after the conversion has copied the text. The runtime's out-strings come from the
  // COM task allocator, so CoTaskMemFree is the matching release.
  CoTaskMemFree(text);
  return result;
}

// A COM object that answers one runtime callback with `body`. It deletes itself on its last
// release, so its destructor is its own (see webview2_api_win32.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, const GUID& kIid, class... Args>
class Callback final : public Interface {
 public:
  // The reference count starts at 1 for the creator. callback() hands that reference to a ComRef,
  // and the runtime adds its own while it keeps the handler.
  explicit Callback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Answers only for IUnknown and the handler's own interface. Any other IID gets E_NOINTERFACE
    // with *out set to null.
    if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      // The caller owns the pointer it receives, so a successful query counts one more reference.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is atomic, so references taken or dropped from more than one thread still add up
  // correctly.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is read into a local before `delete this`, because the member cannot be read
    // once the object is gone.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The runtime's arguments go straight to `body_`, so Args must match the handler interface's
  // Invoke signature exactly.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // No exception may cross into the runtime.
    try {
      return body_(args...);
    } catch (const std::exception& error) {
      // Only std::exception and the types derived from it are caught here and turned into a setup
      // failure carrying the exception's text.
      fail_setup(std::string("a web view callback failed: ") + error.what());
    }
  }

 private:
  // A private destructor means the object can only be destroyed through Release; a stack instance
  // or a direct delete does not compile.
  ~Callback() = default;

  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> body_;
};
#pragma GCC diagnostic pop

// Interface, kIid and Args are given explicitly, while Body is deduced. Any callable is wrapped
// into a std::function with the exact runtime signature. For example,
// callback<ControllerCompletedHandler, kIid…, HRESULT, Controller*>(lambda) yields a handler whose
// Invoke takes (HRESULT, Controller*).
template <class Interface, const GUID& kIid, class... Args, class Body>
ComRef<Interface> callback(Body body) {
  return ComRef<Interface>(
      new Callback<Interface, kIid, Args...>(std::function<HRESULT(Args...)>(std::move(body))));
}

// Reads the sender's source URI, which becomes an empty string if it cannot be read, and the
// message text. Both go to the core's handle_page_message together with this window and its
// backend.
void on_page_message(Win32Window& window, webview2::WebMessageReceivedArgs* args) {
  LPWSTR raw_source = nullptr;
  std::string source = SUCCEEDED(args->get_Source(&raw_source)) ? take_string(raw_source) : "";
  LPWSTR raw_text = nullptr;
  // A message that is not text is no call of the script API's; there is no id to answer.
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return;
  // take_string frees the runtime's copy of the text after converting it.
  handle_page_message(*window.backend, window, source, take_string(raw_text));
}

// Runs for top-level and for frame navigations, since set_up_view subscribes it to both. An
// unreadable URI is tested as an empty string, and any URI that is_web_view_app_uri rejects is
// cancelled.
void on_navigation_starting(webview2::NavigationStartingArgs* args) {
  LPWSTR raw = nullptr;
  std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : "";
  if (!is_web_view_app_uri(uri)) args->put_Cancel(TRUE);
}

// Answers the requests that match the filter added in set_up_view. The asset table decides the
// status, reason, content type and body, and the answer is wrapped in a memory stream as the
// runtime's response.
void serve_asset(Win32Window& window, webview2::WebResourceRequestedArgs* args) {
  ComRef<webview2::WebResourceRequest> request;
  // With no request to read, no response is set.
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR raw = nullptr;
  std::string uri = SUCCEEDED(request->get_Uri(&raw)) ? take_string(raw) : "";

  // Empty when the URI does not name an asset; answer_asset_request gets that empty optional
  // together with the whole URI.
  std::optional<std::string> path = web_view_asset_path(uri);
  AssetResponse answer =
      answer_asset_request(window.backend->context->assets, path, path.value_or(uri));
  const std::string& body = answer.body;

  ComRef<IStream> stream;
  // A null HGLOBAL with TRUE lets the stream allocate its own growable memory and free it on its
  // last release.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) || !stream) return;
  ULONG written = 0;
  // A failed or short write returns without setting a response, so the page never receives a
  // truncated body.
  if (FAILED(stream->Write(body.data(), static_cast<ULONG>(body.size()), &written)) ||
      written != body.size()) {
    return;
  }
  // Writing leaves the stream's position at its end. Seeking back to byte 0 lets the runtime read
  // the body from its start.
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  // The content type is the only header; the status and reason are passed separately.
  std::wstring headers = to_wide("Content-Type: " + std::string(answer.content_type));
  ComRef<webview2::WebResourceResponse> response;
  if (SUCCEEDED(window.backend->environment->CreateWebResourceResponse(
          stream.get(), answer.status, to_wide(answer.reason).c_str(), headers.c_str(),
          response.put()))) {
    // The response is set only when it was created. Otherwise this handler gives the request no
    // answer.
    args->put_Response(response.get());
  }
}

// Only the browser process takes the web view with it. A render process that exited leaves the
// page blank until the next navigation, for which the runtime starts a new one; the other
// helper processes come back by themselves.
void on_process_failed(Win32Window& window, webview2::ProcessFailedArgs* args) {
  // When the kind cannot be read, or there are no args, the failure is treated as the fatal
  // browser-process case.
  auto kind = webview2::ProcessFailedKind::kBrowserProcessExited;
  if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) {
    kind = webview2::ProcessFailedKind::kBrowserProcessExited;
  }
  switch (kind) {
    case webview2::ProcessFailedKind::kBrowserProcessExited:
      // The window is its page: without the web view it can do nothing.
      fail_setup("the web view's browser process of window " + window.config.label + " ended" +
                 (window.loaded ? "" : " before its page loaded"));
    // Navigating to the window's start page again makes the runtime start a new render process for
    // it.
    case webview2::ProcessFailedKind::kRenderProcessExited:
      // The view is null once WM_DESTROY has reset it.
      if (window.view) {
        std::wstring page = to_wide(web_view_page_uri(window.config.url));
        window.view->Navigate(page.c_str());
      }
      return;
    // Failures of other helper processes are ignored.
    default:
      return;
  }
}

// Fits the web view to the whole client area. It does nothing before the controller exists or
// after the window is destroyed. It is called on WM_SIZE and once the controller arrives.
void resize_view(Win32Window& window) {
  if (!window.controller || window.hwnd == nullptr) return;
  RECT client;
  GetClientRect(window.hwnd, &client);
  window.controller->put_Bounds(client);
}

// Adds `body` as a handler for one WebView event, using the given add_ member function. The event
// token is discarded, so the handler stays for the view's whole life. The captured window address
// stays valid because backend.windows holds each window through a unique_ptr.
template <class Interface, const GUID& kIid, class Args>
vantae::Result<void> subscribe(
    Win32Window& window,
    HRESULT (STDMETHODCALLTYPE webview2::WebView::*add)(Interface*, webview2::EventToken*),
    std::function<void(Win32Window&, Args*)> body) {
  Win32Window* target = &window;
  auto handler = callback<Interface, kIid, webview2::WebView*, Args*>(
      [target, body = std::move(body)](webview2::WebView*, Args* args) -> HRESULT {
        body(*target, args);
        // Every handler reports S_OK to the runtime, whatever `body` did.
        return S_OK;
      });
  webview2::EventToken token{};
  HRESULT result = (window.view.get()->*add)(handler.get(), &token);
  if (FAILED(result)) return tl::unexpected(hresult_error(result));
  return {};
}

// Everything the web view needs before it shows the page; the first navigation waits for the
// global script API to be installed, so the page never runs without it.
vantae::Result<void> set_up_view(Win32Window& window) {
  const AppContext& context = *window.backend->context;
  const WindowConfig& config = window.config;
  // The controller wraps the CoreWebView2. Every later step here works on window.view.
  HRESULT result = window.controller->get_CoreWebView2(window.view.put());
  if (FAILED(result) || !window.view) return tl::unexpected(hresult_error(result));

  ComRef<webview2::Settings> settings;
  if (FAILED(result = window.view->get_Settings(settings.put())) || !settings) {
    return tl::unexpected(hresult_error(result).context("read the web view's settings"));
  }
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(config.zoom_hotkeys_enabled ? TRUE : FALSE);
  // Web messages are switched on only with the global API. Without it, the message handler below
  // is never added.
  settings->put_IsWebMessageEnabled(context.security.global_api ? TRUE : FALSE);

  if (config.background_color) {
    ComRef<webview2::Controller2> controller2;
    // When the controller offers no Controller2, the background color is skipped without error.
    if (SUCCEEDED(window.controller->QueryInterface(webview2::kIidController2,
                                                    reinterpret_cast<void**>(controller2.put())))) {
      const Color& color = *config.background_color;
      // The order is alpha, red, green, blue; an alpha of 255 makes the background opaque.
      controller2->put_DefaultBackgroundColor({255, color.red, color.green, color.blue});
    }
  }

  using namespace webview2;
  if (auto done = subscribe<NavigationStartingHandler, kIidNavigationStartingHandler,
                            NavigationStartingArgs>(
          window, &WebView::add_NavigationStarting,
          [](Win32Window&, NavigationStartingArgs* args) { on_navigation_starting(args); });
      !done) {
    return done;
  }
  // Iframe navigations go through the same URI check as top-level ones.
  if (auto done = subscribe<NavigationStartingHandler, kIidNavigationStartingHandler,
                            NavigationStartingArgs>(
          window, &WebView::add_FrameNavigationStarting,
          [](Win32Window&, NavigationStartingArgs* args) { on_navigation_starting(args); });
      !done) {
    return done;
  }
  if (auto done = subscribe<NewWindowRequestedHandler, kIidNewWindowRequestedHandler,
                            NewWindowRequestedArgs>(
          window, &WebView::add_NewWindowRequested,
          // Handled without a window of ours: the page's new window is not made.
          [](Win32Window&, NewWindowRequestedArgs* args) { args->put_Handled(TRUE); });
      !done) {
    return done;
  }
  if (auto done = subscribe<WebResourceRequestedHandler, kIidWebResourceRequestedHandler,
                            WebResourceRequestedArgs>(window, &WebView::add_WebResourceRequested,
                                                      serve_asset);
      !done) {
    return done;
  }
  if (auto done = subscribe<ProcessFailedHandler, kIidProcessFailedHandler, ProcessFailedArgs>(
          window, &WebView::add_ProcessFailed, on_process_failed);
      !done) {
    return done;
  }
  std::wstring filter = to_wide(std::string(kWebViewOrigin) + "/*");
  if (FAILED(result = window.view->AddWebResourceRequestedFilter(filter.c_str(),
                                                                 ResourceContext::kAll))) {
    return tl::unexpected(hresult_error(result).context("serve the embedded assets"));
  }

  std::wstring page = to_wide(web_view_page_uri(config.url));
  // Without the global API there is nothing to wait for: the page is opened at once, and no
  // message handler is added.
  if (!context.security.global_api) {
    window.view->Navigate(page.c_str());
    return {};
  }
  if (auto done = subscribe<WebMessageReceivedHandler, kIidWebMessageReceivedHandler,
                            WebMessageReceivedArgs>(window, &WebView::add_WebMessageReceived,
                                                    on_page_message);
      !done) {
    return done;
  }
  Win32Window* target = &window;
  auto installed =
      callback<AddScriptCompletedHandler, kIidAddScriptCompletedHandler, HRESULT, LPCWSTR>(
          [target, page](HRESULT added, LPCWSTR) -> HRESULT {
            if (FAILED(added)) {
              fail_setup("the script API of window " + target->config.label +
                         " could not be installed: " + hresult_error(added).describe());
            }
            // The first navigation happens only after the script is registered, so the API script
            // runs on that first document. The view check covers a window destroyed in the
            // meantime.
            if (target->view) target->view->Navigate(page.c_str());
            return S_OK;
          });
  std::wstring script = to_wide(script_api_source(kTransport));
  // The registered script runs in every document created afterwards, before that document's own
  // scripts. Completion arrives asynchronously through `installed`.
  if (FAILED(result = window.view->AddScriptToExecuteOnDocumentCreated(script.c_str(),
                                                                       installed.get()))) {
    return tl::unexpected(hresult_error(result).context("install the script API"));
  }
  return {};
}

// The window's icon from the descriptor's RGBA pixels.
HICON make_icon(const Icon& icon) {
  // The pixel data must hold exactly width × height × 4 bytes; a 32×32 icon, for example, needs
  // 4096. Anything else gives no icon.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  // With BI_BITFIELDS and these masks, each 32-bit pixel holds alpha, red, green and blue from its
  // high byte to its low byte. In memory that is the byte order B, G, R, A.
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  // The screen DC is needed only to create the DIB section, so it is released right away.
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Swaps red and blue, from RGBA to BGRA. An opaque red pixel (255, 0, 0, 255) is written as the
  // bytes 0, 0, 255, 255.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  // ICONINFO needs a one-bit mask bitmap of the same size beside the color bitmap.
  HBITMAP mask =
      CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  // TRUE marks an icon rather than a cursor, so the zero hotspot is unused.
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON result = CreateIconIndirect(&info);
  // CreateIconIndirect makes its own copies of the bitmaps, so both are deleted here. The HICON
  // belongs to the caller.
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return result;
}

// For a decorated, resizable, minimizable and maximizable window, the style is CLIPCHILDREN |
// SYSMENU | CAPTION | THICKFRAME | MINIMIZEBOX | MAXIMIZEBOX. Without decorations, POPUP replaces
// CAPTION. The maximize box appears only on a resizable window.
DWORD window_style(const WindowConfig& config) {
  DWORD style = WS_CLIPCHILDREN | WS_SYSMENU;
  style |= config.decorations ? WS_CAPTION : WS_POPUP;
  if (config.resizable) style |= WS_THICKFRAME;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable && config.resizable) style |= WS_MAXIMIZEBOX;
  return style;
}

// The outer size of a window whose client area is `inner`.
SIZE outer_size(HWND hwnd, Size inner) {
  // AdjustWindowRectEx grows the rectangle by the frame and caption of the window's current
  // styles, with no menu. The width and height of the result are the outer size.
  RECT rect{0, 0, inner.width, inner.height};
  AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Finds its Win32Window through GWLP_USERDATA, which create_window sets after CreateWindowExW.
// Messages that arrive before that point, or after WM_DESTROY clears it, go to DefWindowProcW.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_SIZE: {
      // A minimised window's view is made invisible, so that the runtime stops drawing it and
      // the page sees itself hidden; it is shown again on restore.
      BOOL shown = wparam != SIZE_MINIMIZED ? TRUE : FALSE;
      // Starts equal to `shown`, so a failed read of the visibility changes nothing.
      BOOL was_shown = shown;
      if (window->controller && SUCCEEDED(window->controller->get_IsVisible(&was_shown)) &&
          was_shown != shown) {
        window->controller->put_IsVisible(shown);
      }
      // Only resized when shown, since a minimised window's client area is empty.
      if (shown) resize_view(*window);
      return 0;
    }
    case WM_MOVE:
      // The runtime is told of every move of the parent window.
      if (window->controller) window->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      // Hands keyboard focus to the page whenever the window gains focus.
      if (window->controller) window->controller->MoveFocus(webview2::FocusReason::kProgrammatic);
      return 0;
    case WM_GETMINMAXINFO: {
      const WindowConfig& config = window->config;
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // The minimum inner size is the configured one if set; otherwise 1×1 for a resizable window,
      // or the fixed inner size for one that is not. A fixed window of 800×600 thus gets the same
      // outer size as both its minimum and its maximum, which pins it.
      Size min = config.min_inner_size.value_or(config.resizable ? Size{1, 1} : config.inner_size);
      SIZE outer_min = outer_size(hwnd, min);
      limits->ptMinTrackSize = {outer_min.cx, outer_min.cy};
      // A maximum is set for a fixed window, or for a resizable one that has a max_inner_size.
      if (!config.resizable || config.max_inner_size) {
        SIZE outer_max =
            outer_size(hwnd, config.resizable ? *config.max_inner_size : config.inner_size);
        limits->ptMaxTrackSize = {outer_max.cx, outer_max.cy};
      }
      return 0;
    }
    case WM_DESTROY: {
      // Setting hwnd to null is what create_view's and renew_environment's completions check for,
      // to learn that the window closed while they were pending.
      if (window->controller) window->controller->Close();
      window->view.reset();
      window->controller.reset();
      window->hwnd = nullptr;
      // Cleared so that any later message goes straight to DefWindowProcW.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      bool any_left = false;
      // The quit is posted only when no window of the backend still has an HWND. It ends the
      // GetMessageW loop in Builder::run.
      for (const auto& other : window->backend->windows) any_left |= other->hwnd != nullptr;
      if (!any_left) PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// Window procedure of the message-only window made in Builder::run. LoopQueue's wake function
// posts kRunTasksMessage, and the queued tasks then run here, on the UI thread.
LRESULT CALLBACK loop_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTasksMessage) {
    // Null until Builder::run stores the queue, so an early message runs nothing.
    if (auto* loop = reinterpret_cast<LoopQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      loop->run_pending();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

vantae::Result<void> register_classes(HINSTANCE instance, const std::optional<Color>& background) {
  // Both window classes share this one brush, made from the color given by the caller or else
  // white.
  HBRUSH brush = background
                     ? CreateSolidBrush(RGB(background->red, background->green, background->blue))
                     : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  // The two classes differ only in CS_DROPSHADOW; create_window picks one by config.shadow.
  for (const auto& [name, shadow] : {std::pair{kWindowClass, false}, {kShadowWindowClass, true}}) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = shadow ? CS_DROPSHADOW : 0;
    type.lpfnWndProc = window_procedure;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the standard arrow
    type.hbrBackground = brush;
    type.lpszClassName = name;
    // A class that is already registered counts as success.
    if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return tl::unexpected(vantae::Error::from_os_error(static_cast<int>(GetLastError()))
                                .context("register the window class"));
    }
  }
  // A message-only window is never drawn, so this class needs no brush or cursor.
  WNDCLASSEXW loop{};
  loop.cbSize = sizeof loop;
  loop.lpfnWndProc = loop_procedure;
  loop.hInstance = instance;
  loop.lpszClassName = kLoopClass;
  if (RegisterClassExW(&loop) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return tl::unexpected(vantae::Error::from_os_error(static_cast<int>(GetLastError()))
                              .context("register the event loop's window class"));
  }
  return {};
}

// create_view and renew_environment call each other, so both are declared ahead.
vantae::Result<void> create_view(Win32Window& window);
vantae::Error environment_error(HRESULT result);

// A new environment for `window`'s web view, whose creation failed in the one before.
vantae::Result<void> renew_environment(Win32Window& window) {
  Win32Backend& backend = *window.backend;
  Win32Window* target = &window;
  auto created =
      callback<webview2::EnvironmentCompletedHandler, webview2::kIidEnvironmentCompletedHandler,
               HRESULT, webview2::Environment*>(
          [target](HRESULT result, webview2::Environment* environment) -> HRESULT {
            // environment_error maps ERROR_FILE_NOT_FOUND to a message saying the runtime is
            // missing.
            if (FAILED(result) || environment == nullptr) {
              fail_setup(environment_error(result).describe());
            }
            // The environment is only lent for the duration of the call. The added reference is
            // the one ComRef adopts, and the new environment replaces the backend's for every
            // window created afterwards.
            environment->AddRef();
            target->backend->environment = ComRef<webview2::Environment>(environment);
            if (target->hwnd == nullptr) return S_OK;  // closed meanwhile
            // Asks again for a controller, this time from the new environment. view_retried is
            // already set, so a second failure ends setup without another retry.
            if (auto made = create_view(*target); !made) {
              fail_setup("the web view of window " + target->config.label +
                         " could not be created: " + made.error().describe());
            }
            return S_OK;
          });
  // Uses the same data folder as the first environment.
  HRESULT result = backend.create_environment(
      nullptr, backend.data_folder.empty() ? nullptr : backend.data_folder.c_str(), nullptr,
      created.get());
  if (FAILED(result)) return tl::unexpected(environment_error(result));
  return {};
}

// Asks the environment for a controller parented to the window's HWND. The completion covers a
// window closed in the meantime, one retry with a new environment, then visibility, size, setup,
// focus and the loaded flag.
vantae::Result<void> create_view(Win32Window& window) {
  Win32Window* target = &window;
  auto created = callback<webview2::ControllerCompletedHandler,
                          webview2::kIidControllerCompletedHandler, HRESULT, webview2::Controller*>(
      [target](HRESULT result, webview2::Controller* controller) -> HRESULT {
        std::string what = "the web view of window " + target->config.label;
        // Closed while its web view was on its way: the runtime answers E_ABORT, and a
        // controller that still came has nothing to show.
        if (target->hwnd == nullptr) {
          if (SUCCEEDED(result) && controller != nullptr) controller->Close();
          return S_OK;
        }
        if (FAILED(result) || controller == nullptr) {
          // Tried once more with a new environment, as the runtime's documentation asks; not
          // for ERROR_INVALID_STATE, which a new environment would meet again.
          vantae::Error error = hresult_error(FAILED(result) ? result : E_POINTER);
          if (!target->view_retried && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
            target->view_retried = true;
            auto renewed = renew_environment(*target);
            // The retry is now pending in renew_environment's completion, so this handler's work
            // is done.
            if (renewed) return S_OK;
            fail_setup(what + " could not be created: " + error.describe() +
                       "; nor with a new environment: " + renewed.error().describe());
          }
          fail_setup(what + " could not be created: " + error.describe());
        }
        // The controller is only lent for the call; the added reference is the one the ComRef
        // adopts.
        controller->AddRef();
        target->controller = ComRef<webview2::Controller>(controller);
        // Matches the view's visibility to the window's current minimised state, as WM_SIZE would.
        target->controller->put_IsVisible(IsIconic(target->hwnd) ? FALSE : TRUE);
        resize_view(*target);
        if (auto ready = set_up_view(*target); !ready) {
          fail_setup(what + " could not be set up: " + ready.error().describe());
        }
        // Focus goes to the page only if it was asked for and the window is already in the
        // foreground.
        if (target->config.focus && GetForegroundWindow() == target->hwnd) {
          target->controller->MoveFocus(webview2::FocusReason::kProgrammatic);
        }
        // From here on, on_process_failed no longer adds "before its page loaded".
        target->loaded = true;
        return S_OK;
      });
  HRESULT result =
      window.backend->environment->CreateCoreWebView2Controller(window.hwnd, created.get());
  if (FAILED(result)) return tl::unexpected(hresult_error(result));
  return {};
}

vantae::Result<void> create_window(Win32Backend& backend, const WindowConfig& config) {
  // Held through a unique_ptr, so the window's address stays fixed while callbacks and
  // GWLP_USERDATA point at it.
  auto& window = *backend.windows.emplace_back(std::make_unique<Win32Window>());
  window.config = config;
  window.backend = &backend;
  backend.pages.push_back(&window);
  HINSTANCE instance = GetModuleHandleW(nullptr);

  DWORD ex_style = 0;
  if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  if (!config.focusable) ex_style |= WS_EX_NOACTIVATE;
  if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
  // Created as an overlapped window so that the system picks its place, then given its real
  // style: a pop-up window asking for the default place would go to the screen's corner.
  std::wstring title = to_wide(config.title);
  // The size passed here is only a first guess; it is corrected below once the real style is set.
  HWND hwnd = CreateWindowExW(ex_style, config.shadow ? kShadowWindowClass : kWindowClass,
                              title.c_str(), WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT,
                              CW_USEDEFAULT, config.inner_size.width, config.inner_size.height,
                              nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    return tl::unexpected(vantae::Error::from_os_error(static_cast<int>(GetLastError())));
  }
  window.hwnd = hwnd;
  // Set before the style change, so window_procedure already finds the window for the messages
  // SetWindowPos sends, such as WM_GETMINMAXINFO and WM_SIZE.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&window));
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(window_style(config)));
  // Computed after the new style is set, since outer_size reads GWL_STYLE; SWP_FRAMECHANGED then
  // applies that style.
  SIZE outer = outer_size(hwnd, config.inner_size);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (config.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    // The window is centred in the monitor's work area. With a work area of 1920×1040 and an outer
    // size of 816×639, it lands at (552, 200).
    SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - outer.cx) / 2,
                 area.top + (area.bottom - area.top - outer.cy) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!config.closable) {
    // Only greys out Close in the system menu.
    EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  // With WDA_MONITOR the window's content is shown only on a monitor, not in captures.
  if (config.content_protected) SetWindowDisplayAffinity(hwnd, WDA_MONITOR);
  if (backend.context->icon) {
    // The same HICON serves as both the big and the small icon, and it is kept on the window.
    window.icon = make_icon(*backend.context->icon);
    if (window.icon != nullptr) {
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window.icon));
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window.icon));
    }
  }

  if (config.visible) {
    // Fullscreen is shown maximised here. Maximised takes precedence over the choice between
    // activating and not activating.
    int show = config.maximized || config.fullscreen ? SW_SHOWMAXIMIZED
               : config.focus                        ? SW_SHOW
                                                     : SW_SHOWNOACTIVATE;
    ShowWindow(hwnd, show);
    if (config.always_on_bottom) {
      SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (config.focus) SetForegroundWindow(hwnd);
  }

  // Creating the view is asynchronous; this returns once the controller has been requested.
  return create_view(window);
}

// WebView2Loader.dll from the program's own folder only, never from the search path (the
// current folder among it), so no other copy of it is run.
vantae::Result<webview2::CreateEnvironmentWithOptions> load_loader() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, GetModuleFileNameW truncates and returns the buffer's size.
    // The buffer is then doubled, 260 → 520 → 1040, until the result fits.
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return tl::unexpected(vantae::Error::from_os_error(static_cast<int>(GetLastError()))
                                .context("find the launcher's own folder"));
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  path += kLoaderName;

  // With a full path, LoadLibraryW loads that one file rather than searching.
  HMODULE loader = LoadLibraryW(path.c_str());
  if (loader == nullptr) {
    return tl::unexpected(vantae::Error::from_os_error(static_cast<int>(GetLastError()))
                              .context("the WebView2 loader " + from_wide(kLoaderName) +
                                       " is missing or cannot be loaded: " + from_wide(path)));
  }
  FARPROC create = GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (create == nullptr) {
    return tl::unexpected(
        vantae::Error::from_os_error(static_cast<int>(GetLastError()))
            .context(from_wide(path) + " has no CreateCoreWebView2EnvironmentWithOptions"));
  }
  // Converted through void* to go from FARPROC to the loader's function type.
  return reinterpret_cast<webview2::CreateEnvironmentWithOptions>(reinterpret_cast<void*>(create));
}

vantae::Error environment_error(HRESULT result) {
  vantae::Error cause = hresult_error(result);
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return std::move(cause).context(
        "the WebView2 runtime is not installed (Microsoft Edge WebView2 Runtime)");
  }
  return std::move(cause).context("the WebView2 environment could not be created");
}

}  // namespace

// The page receives the JSON already parsed, as message.data in the listener that kTransport
// installs.
vantae::Result<void> Win32Window::post_to_page(const std::string& json) const {
  // Fails before the controller has arrived and after the window is destroyed.
  if (!view) return vantae::fail("window " + config.label + " has no web view");
  std::wstring message = to_wide(json);
  if (HRESULT result = view->PostWebMessageAsJson(message.c_str()); FAILED(result)) {
    return tl::unexpected(
        hresult_error(result).context("post a message to the page of window " + config.label));
  }
  return {};
}

vantae::Result<void> Win32Window::post_close() {
  if (hwnd == nullptr) return vantae::fail("window " + config.label + " is closed");
  // The close is handled after the calling command has answered, as a user's close would be.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return {};
}

// The order is: check the context, load the loader, make the data folder, start COM, register
// classes, fill the static backend, make the loop window and the command thread, request the
// environment, then run the message loop. Errors are returned only before the loop starts; after
// it, the process exits.
vantae::Result<void> Builder::run(const AppContext& context) {
  if (auto checked = check_context(context); !checked) return checked;

  // Before anything is shown: without the loader or the runtime no window appears.
  auto create_environment = load_loader();
  if (!create_environment) return tl::unexpected(create_environment.error());
  // Made first, so that the runtime never falls back to a folder beside the program (which
  // sits in the game's install folder).
  std::wstring data_folder;
  if (context.web_view_data_folder) {
    const std::filesystem::path& folder = *context.web_view_data_folder;
    if (auto made = platform::create_folders(folder); !made) {
      return tl::unexpected(std::move(made.error())
                                .context("the web view's data folder " +
                                         from_wide(folder.wstring()) + " cannot be made"));
    }
    data_folder = folder.wstring();
  }

  // The UI thread needs a single-threaded apartment for the web view's COM objects.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return tl::unexpected(hresult_error(com).context("COM could not be started"));
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The background brush is taken from the first window's color, and all windows share it.
  if (auto registered = register_classes(instance, context.windows.front().background_color);
      !registered) {
    return registered;
  }

  // Lives until the process ends; run returns only before the event loop starts.
  static Win32Backend backend;
  backend.context = &context;
  backend.builder = this;
  backend.create_environment = *create_environment;
  backend.data_folder = data_folder;
  // HWND_MESSAGE makes a message-only window: it is never shown, and it only receives posted
  // messages.
  HWND poster =
      CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (poster == nullptr) {
    return tl::unexpected(vantae::Error::from_os_error(static_cast<int>(GetLastError()))
                              .context("create the event loop's window"));
  }
  backend.origin = std::string(kWebViewOrigin);
  backend.loop = std::make_shared<LoopQueue>(
      [poster] { return PostMessageW(poster, kRunTasksMessage, 0, 0) != FALSE; });
  // Stored only after the queue exists, so loop_procedure finds the queue from then on.
  SetWindowLongPtrW(poster, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(backend.loop.get()));
  backend.app = make_app_handle(backend);
  // Closes the loop queue on every early return from this point on.
  struct CloseOnReturn {
    LoopQueue& loop;
    ~CloseOnReturn() { loop.close(); }
  } close_on_return{*backend.loop};

  auto commands = CommandQueue::start("commands");
  if (!commands) {
    return tl::unexpected(commands.error().context("the command thread could not be started"));
  }
  backend.commands = std::move(*commands);

  auto created =
      callback<webview2::EnvironmentCompletedHandler, webview2::kIidEnvironmentCompletedHandler,
               HRESULT, webview2::Environment*>(
          [](HRESULT result, webview2::Environment* environment) -> HRESULT {
            if (FAILED(result) || environment == nullptr) {
              fail_setup(environment_error(result).describe());
            }
            environment->AddRef();
            backend.environment = ComRef<webview2::Environment>(environment);
            // Windows are created in the order of the configuration, all once the environment has
            // arrived.
            for (const WindowConfig& config : backend.context->windows) {
              if (auto made = create_window(backend, config); !made) {
                fail_setup("create window " + config.label + ": " + made.error().describe());
              }
            }
            return S_OK;
          });
  // The environment is created asynchronously; windows appear only when `created` runs inside the
  // message loop below.
  HRESULT result = (*create_environment)(
      nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr, created.get());
  if (FAILED(result)) return tl::unexpected(environment_error(result));

  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on error; the test `> 0` stops on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  // The last window has closed. Nothing else is done at exit: a call that still runs on the
  // command thread, a running patcher child and the threads that relay its output are left as
  // they are, and end with the process.
  backend.loop->close();
  // Flushed by hand, because _Exit need not flush open streams.
  std::fflush(nullptr);
  // _Exit runs no destructors or atexit handlers, so the static backend and its COM references are
  // never released here.
  std::_Exit(0);
}

}  // namespace shell
