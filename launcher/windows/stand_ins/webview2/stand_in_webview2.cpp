// A stand-in for the WebView2 runtime, for tests of the Windows shell under Wine, where the
// runtime cannot run: a WebView2Loader.dll whose CreateCoreWebView2EnvironmentWithOptions hands
// out an environment, a controller (with its second interface), a web view and its settings,
// all written from the shell's own declarations (webview2_api_win32.h). It plays the runtime's
// side of the interface from a script and writes down everything the shell does. It is built
// into a test folder of the build tree and never shipped.
//
// VANTAE_WEBVIEW2_RECORD names a file to which every observation is appended as one JSON line:
// {"what": ..., "t": microseconds since the Unix epoch, ...}; a "response" line also has the
// moment the request was raised ("asked").
// VANTAE_WEBVIEW2_SCRIPT names a file of steps, one JSON object a line ({"do": ...}). The file is
// followed as it grows, so a test can append steps while the program runs; steps run in order on
// the thread that asked for the environment, each once what it needs exists (the page steps wait
// for the page to have loaded). Steps:
//   {"do":"fail_controller","result":HR}  the next controller creation completes with HR
//   {"do":"close_during_creation"}        the next controller creation: the window is closed
//                                         first, then creation completes with E_ABORT
//   {"do":"fail_posts","count":N}         the next N PostWebMessageAsJson calls fail (E_FAIL)
//   {"do":"drag_region","rect":[l,t,r,b]} a primary press there posts the page's drag call
//   {"do":"request","uri":U}              asks the shell for U through WebResourceRequested
//   {"do":"post","source":S,"message":M}  a web message (M, or "text" as it is) from page S
//   {"do":"navigate","uri":U,"frame":B}   (Frame)NavigationStarting for U; loads U if allowed
//   {"do":"new_window","uri":U}           NewWindowRequested for U
//   {"do":"process_failed","kind":K}      ProcessFailed of kind K
//   {"do":"window"}                       records the host window's title, styles and sizes
//   {"do":"restore"}                      restores the minimised host window
// Without a script it creates everything, loads the start page and the files it refers to, and
// then idles, as the runtime does with a page that waits for its user.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview2_api_win32.h"

namespace {

namespace wv = shell::webview2;
using Json = nlohmann::json;

// Object::QueryInterface accepts this id as well as whatever answers() approves, so every object
// answers for its base interface.
constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
// Class of the message-only window that start_runtime creates; its procedure runs scheduled tasks
// and script polls.
constexpr wchar_t kRuntimeClass[] = L"VantaeStandInWebView2Runtime";
// Class of the child window each Controller creates inside the host, standing for the web view's
// surface.
constexpr wchar_t kViewClass[] = L"VantaeStandInWebView2View";
// Posted to the poster window by Runtime::schedule; runtime_procedure drains the task queue on it.
constexpr UINT kRunScheduled = WM_APP + 7;
// Ids of the calls that the stand-in makes as the page's script would; far above the test's.
constexpr std::uint64_t kFirstOwnCallId = 1'000'000;

// Counts UTF-16 units first, then converts into a buffer of that size; empty text returns at once
// because MultiByteToWideChar rejects a zero length.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// A null pointer becomes "", so a shell that passes null for a reason or headers is recorded with
// an empty string.
std::string utf8_or_null(LPCWSTR text) { return text == nullptr ? std::string() : utf8(text); }

// A copy that the shell frees with CoTaskMemFree, as it does the runtime's strings.
LPWSTR task_string(std::string_view text) {
  std::wstring value = wide(text);
  // One extra unit holds the terminator, which the copy includes; when CoTaskMemAlloc fails the
  // result is null.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(value.c_str(), value.c_str() + value.size() + 1, out);
  return out;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  // With no buffer the call answers the length including the terminator, or 0 when the variable is
  // unset; the second call answers the length without it, which trims the terminator.
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Packs three bytes into 24 bits and emits four 6-bit characters, padding missing bytes with '=';
// "M" gives chunk 0x4D0000 and "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

std::string hresult_text(HRESULT result) {
  char text[16];
  // Eight hex digits with a "0x" prefix, so S_OK records as "0x00000000"; 16 chars leave room for
  // the terminator.
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

// Whether `uri` matches a filter whose '*' stands for any run of characters.
bool matches(std::string_view pattern, std::string_view uri) {
  if (pattern.empty()) return uri.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= uri.size(); ++skip) {
      if (matches(pattern.substr(1), uri.substr(skip))) return true;
    }
    return false;
  }
  return !uri.empty() && pattern.front() == uri.front() &&
         matches(pattern.substr(1), uri.substr(1));
}

// ---------------------------------------------------------------------------------------------
// The record and the script.

// Microseconds since the Unix epoch, by the host's clock under Wine.
std::uint64_t now_us() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;  // 100 ns, 1601
  // FILETIME counts 100 ns ticks since 1601; subtracting the offset to the Unix epoch and dividing
  // by 10 gives microseconds.
  return (ticks - 116444736000000000ULL) / 10;
}

// Appends JSON lines to the file named by VANTAE_WEBVIEW2_RECORD; until open succeeds, every write
// does nothing.
class Record {
 public:
  void open(const std::wstring& path) {
    // FILE_APPEND_DATA puts each write at the file's end, and the sharing flags let the test read
    // the file while the program runs.
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // One line a write, so that a reader never sees half of one and the program may end at any
  // moment after it.
  void write(const std::string& what, Json fields = Json::object()) {
    if (file_ == INVALID_HANDLE_VALUE) return;
    fields["what"] = what;
    fields["t"] = now_us();
    // One-line dump; invalid UTF-8 in recorded text is replaced instead of throwing, so an odd
    // header or message never stops the recording.
    std::string line = fields.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

class Script {
 public:
  void open(const std::wstring& path) {
    file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  [[nodiscard]] bool given() const { return file_ != INVALID_HANDLE_VALUE; }
  // The steps of the lines completed since the last call.
  std::vector<Json> read_new_steps(Record& record) {
    std::vector<Json> steps;
    if (!given()) return steps;
    char buffer[4096];
    DWORD got = 0;
    // Reads to the current end; the file position stays there, so the next call sees only what was
    // appended since.
    while (ReadFile(file_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      pending_.append(buffer, got);
    }
    // Only lines ended by '\n' leave pending_; a half-written step waits for the next poll.
    for (std::size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n')) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // Parsing without exceptions yields a discarded value for bad JSON, which is_object rejects,
      // so a malformed line becomes a bad_step record.
      Json step = Json::parse(line, nullptr, false);
      if (!step.is_object() || !step.contains("do")) {
        record.write("bad_step", {{"line", line}});
        continue;
      }
      steps.push_back(std::move(step));
    }
    return steps;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::string pending_;
};

// ---------------------------------------------------------------------------------------------
// COM objects. An interface of the runtime's has no destructor in its table; each object here
// deletes itself on its last release.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#define STAND_IN_UNUSED(name) \
  HRESULT STDMETHODCALLTYPE name(void*, void*) override { return E_NOTIMPL; }

// The count starts at 1, so `new X` hands its creator one reference, which Ref's adopting
// constructor takes over without an AddRef.
template <class Interface>
class Object : public Interface {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, kIidUnknown) || answers(iid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The protected virtual destructor lets the last Release delete the derived object; nothing else
  // destroys one.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;
  [[nodiscard]] virtual bool answers(REFIID) const { return false; }

 private:
  ULONG references_ = 1;
};

// Holds one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adopts a reference the caller already holds, as for a freshly made object whose count is 1.
  explicit Ref(T* adopted) : object_(adopted) {}
  // For borrowed pointers, such as a handler the shell passes in: adds a reference so the object
  // outlives the call.
  static Ref share(T* object) {
    if (object != nullptr) object->AddRef();
    return Ref(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  // By-value parameter plus swap: the old object is released when `other` goes out of scope, which
  // also covers self-assignment.
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) object_->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

class Response final : public Object<wv::WebResourceResponse> {
 public:
  // The content stream is shared, so it stays readable after the shell releases its own reference.
  Response(IStream* content, int status, std::string reason, std::string headers)
      : content_(Ref<IStream>::share(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}

  // What the page would get: the content type, the record line, and the body.
  struct Served {
    std::string type;
    Json line;
    std::string body;
  };

  // Reads the stream until Read fails or returns 0 bytes.
  [[nodiscard]] Served read() const {
    std::string body;
    if (content_) {
      char buffer[65536];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) {
        body.append(buffer, got);
      }
    }
    std::string type;
    // Splits the headers at each CR or LF and compares the name without regard to case; leading
    // spaces are stripped, and a later Content-Type wins ("content-type: text/css" gives
    // "text/css").
    for (std::size_t at = 0; at < headers_.size();) {
      std::size_t end = headers_.find_first_of("\r\n", at);
      if (end == std::string::npos) end = headers_.size();
      std::string_view line = std::string_view(headers_).substr(at, end - at);
      constexpr std::string_view kName = "Content-Type:";
      if (line.size() >= kName.size() &&
          CompareStringOrdinal(wide(line.substr(0, kName.size())).c_str(), -1, wide(kName).c_str(),
                               -1, TRUE) == CSTR_EQUAL) {
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        type = value;
      }
      at = end + 1;
    }
    Json line = {{"status", status_},    {"reason", reason_},   {"headers", headers_},
                 {"content_type", type}, {"size", body.size()}, {"body_base64", base64(body)}};
    return {type, std::move(line), std::move(body)};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_;
  std::string headers_;
};

class Request final : public Object<wv::WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  // Each call returns a fresh task-memory copy for the shell to free.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }

 private:
  std::string uri_;
};

class ResourceRequestedArgs final : public Object<wv::WebResourceRequestedArgs> {
 public:
  // The request is adopted; get_Request adds a reference for each caller.
  explicit ResourceRequestedArgs(std::string uri) : request_(new Request(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(wv::WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  STAND_IN_UNUSED(get_Response)
  HRESULT STDMETHODCALLTYPE put_Response(wv::WebResourceResponse* response) override {
    // Only the environment's own responses come here.
    response_ = Ref<Response>::share(static_cast<Response*>(response));
    return S_OK;
  }
  [[nodiscard]] const Ref<Response>& response() const { return response_; }

 private:
  Ref<Request> request_;
  Ref<Response> response_;
};

// get_WebMessageAsJson answers E_NOTIMPL, so a handler gets the text only through
// TryGetWebMessageAsString.
class MessageArgs final : public Object<wv::WebMessageReceivedArgs> {
 public:
  MessageArgs(std::string source, std::string text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = task_string(source_);
    return S_OK;
  }
  STAND_IN_UNUSED(get_WebMessageAsJson)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = task_string(text_);
    return S_OK;
  }

 private:
  std::string source_;
  std::string text_;
};

class NavigationArgs final : public Object<wv::NavigationStartingArgs> {
 public:
  explicit NavigationArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = task_string(uri_);
    return S_OK;
  }
  STAND_IN_UNUSED(get_IsUserInitiated)
  STAND_IN_UNUSED(get_IsRedirected)
  STAND_IN_UNUSED(get_RequestHeaders)
  STAND_IN_UNUSED(get_Cancel)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // The last put wins; load reads it after every handler has run.
    cancelled_ = cancel != FALSE;
    return S_OK;
  }
  [[nodiscard]] bool cancelled() const { return cancelled_; }

 private:
  std::string uri_;
  bool cancelled_ = false;
};

// get_Uri answers E_NOTIMPL, so a handler cannot read the address; only the Handled flag reaches
// the record.
class NewWindowArgs final : public Object<wv::NewWindowRequestedArgs> {
 public:
  STAND_IN_UNUSED(get_Uri)
  STAND_IN_UNUSED(put_NewWindow)
  STAND_IN_UNUSED(get_NewWindow)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  [[nodiscard]] bool handled() const { return handled_; }

 private:
  bool handled_ = false;
};

class ProcessFailedArgs final : public Object<wv::ProcessFailedArgs> {
 public:
  // The script's number is passed through as the enum's value.
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(wv::ProcessFailedKind* kind) override {
    *kind = static_cast<wv::ProcessFailedKind>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

// Only the four setters below record anything; every getter answers E_NOTIMPL.
class Settings final : public Object<wv::Settings> {
 public:
  STAND_IN_UNUSED(get_IsScriptEnabled)
  STAND_IN_UNUSED(put_IsScriptEnabled)
  STAND_IN_UNUSED(get_IsWebMessageEnabled)
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) override {
    return put("IsWebMessageEnabled", enabled);
  }
  STAND_IN_UNUSED(get_AreDefaultScriptDialogsEnabled)
  STAND_IN_UNUSED(put_AreDefaultScriptDialogsEnabled)
  STAND_IN_UNUSED(get_IsStatusBarEnabled)
  STAND_IN_UNUSED(put_IsStatusBarEnabled)
  STAND_IN_UNUSED(get_AreDevToolsEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    return put("AreDevToolsEnabled", enabled);
  }
  STAND_IN_UNUSED(get_AreDefaultContextMenusEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
    return put("AreDefaultContextMenusEnabled", enabled);
  }
  STAND_IN_UNUSED(get_AreHostObjectsAllowed)
  STAND_IN_UNUSED(put_AreHostObjectsAllowed)
  STAND_IN_UNUSED(get_IsZoomControlEnabled)
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
    return put("IsZoomControlEnabled", enabled);
  }

 private:
  static HRESULT put(const char* name, BOOL value);
};

class Environment;
class Controller;
class WebView;

// ---------------------------------------------------------------------------------------------
// The runtime's state: one per process, used on the thread that asked for the environment.

struct Runtime {
  Record record;
  Script script;
  // The message-only window from start_runtime; schedule posts to it and the script timer ticks on
  // it.
  HWND poster = nullptr;
  std::deque<std::function<void()>> scheduled;
  std::deque<Json> steps;
  // Set while run_steps runs, so a nested call from a handler that pumps messages returns at once.
  bool running_steps = false;
  int environments = 0;

  // What the script asked of later calls.
  std::deque<HRESULT> controller_failures;
  bool close_during_creation = false;
  int failing_posts = 0;
  // In the view window's client coordinates, as WM_LBUTTONDOWN reports them; view_procedure checks
  // each press against it.
  std::optional<RECT> drag_region;

  // Set by each Controller's constructor, replacing any earlier one; cleared by Close or by the
  // destructor.
  Controller* controller = nullptr;  // the live one, if any
  std::uint64_t next_call_id = kFirstOwnCallId;

  // Tasks run later, in order, when the poster's message is handled; a drain runs every queued
  // task, so later messages may find the queue empty.
  void schedule(std::function<void()> task) {
    scheduled.push_back(std::move(task));
    PostMessageW(poster, kRunScheduled, 0, 0);
  }
  // A task scheduled by a running task runs in the same drain.
  void run_scheduled() {
    while (!scheduled.empty()) {
      auto task = std::move(scheduled.front());
      scheduled.pop_front();
      task();
    }
  }
  void run_steps();
  bool run_step(const Json& step);
};

// Created on first use; every later call on the environment's thread shares it.
Runtime& runtime() {
  static Runtime instance;
  return instance;
}

HRESULT Settings::put(const char* name, BOOL value) {
  runtime().record.write("setting", {{"name", name}, {"value", value != FALSE}});
  return S_OK;
}

class Environment final : public Object<wv::Environment> {
 public:
  // The number comes from the entry point's count and is recorded with each controller request.
  explicit Environment(int number) : number_(number) {}
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, wv::ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      wv::WebResourceResponse** response) override {
    *response = new Response(content, status, utf8_or_null(reason), utf8_or_null(headers));
    return S_OK;
  }

 private:
  int number_;
};

template <class Handler>
class Handlers {
 public:
  // The handler's added reference is adopted by the list; the token is the handler's 1-based
  // position, and no remove_* call uses it.
  void add(Handler* handler, wv::EventToken* token) {
    handler->AddRef();
    list_.emplace_back(handler);
    if (token != nullptr) token->value = static_cast<std::int64_t>(list_.size());
  }
  template <class Args>
  void raise(wv::WebView* sender, Args* args) const {
    // A copy: a handler may register another.
    std::vector<Ref<Handler>> now = list_;
    for (const Ref<Handler>& handler : now) handler->Invoke(sender, args);
  }
  [[nodiscard]] bool empty() const { return list_.empty(); }

 private:
  std::vector<Ref<Handler>> list_;
};

// Plays the web view: recorded subscriptions, filters and posts, plus load and the other calls the
// script drives on the runtime's side.
class WebView final : public Object<wv::WebView> {
 public:
  explicit WebView(HWND host) : host_(host) {}

  HRESULT STDMETHODCALLTYPE get_Settings(wv::Settings** settings) override {
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = task_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    std::string target = utf8_or_null(uri);
    runtime().record.write("navigate", {{"uri", target}});
    // As the runtime does, the navigation starts after the call has returned.
    Ref<WebView> self = Ref<WebView>::share(this);
    runtime().schedule([self, target] { self->load(target, /*frame=*/false); });
    return S_OK;
  }
  STAND_IN_UNUSED(NavigateToString)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv::NavigationStartingHandler* handler,
                                                   wv::EventToken* token) override {
    navigation_starting_.add(handler, token);
    return subscribed("NavigationStarting");
  }
  STAND_IN_UNUSED(remove_NavigationStarting)
  STAND_IN_UNUSED(add_ContentLoading)
  STAND_IN_UNUSED(remove_ContentLoading)
  STAND_IN_UNUSED(add_SourceChanged)
  STAND_IN_UNUSED(remove_SourceChanged)
  STAND_IN_UNUSED(add_HistoryChanged)
  STAND_IN_UNUSED(remove_HistoryChanged)
  STAND_IN_UNUSED(add_NavigationCompleted)
  STAND_IN_UNUSED(remove_NavigationCompleted)
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv::NavigationStartingHandler* handler,
                                                        wv::EventToken* token) override {
    frame_navigation_starting_.add(handler, token);
    return subscribed("FrameNavigationStarting");
  }
  STAND_IN_UNUSED(remove_FrameNavigationStarting)
  STAND_IN_UNUSED(add_FrameNavigationCompleted)
  STAND_IN_UNUSED(remove_FrameNavigationCompleted)
  STAND_IN_UNUSED(add_ScriptDialogOpening)
  STAND_IN_UNUSED(remove_ScriptDialogOpening)
  STAND_IN_UNUSED(add_PermissionRequested)
  STAND_IN_UNUSED(remove_PermissionRequested)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv::ProcessFailedHandler* handler,
                                              wv::EventToken* token) override {
    process_failed_.add(handler, token);
    return subscribed("ProcessFailed");
  }
  STAND_IN_UNUSED(remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv::AddScriptCompletedHandler* handler) override {
    runtime().record.write("document_script", {{"script", utf8_or_null(script)}});
    Ref<wv::AddScriptCompletedHandler> done = Ref<wv::AddScriptCompletedHandler>::share(handler);
    // Completes later with the same id, "1", for every script added.
    runtime().schedule([done] { done->Invoke(S_OK, L"1"); });
    return S_OK;
  }
  STAND_IN_UNUSED(RemoveScriptToExecuteOnDocumentCreated)
  STAND_IN_UNUSED(ExecuteScript)
  STAND_IN_UNUSED(CapturePreview)
  STAND_IN_UNUSED(Reload)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    Runtime& state = runtime();
    // Each failing call uses up one count from fail_posts, and every call is recorded with whether
    // it failed.
    bool fail = state.failing_posts > 0;
    if (fail) --state.failing_posts;
    state.record.write("post", {{"json", utf8_or_null(json)}, {"failed", fail}});
    return fail ? E_FAIL : S_OK;
  }
  STAND_IN_UNUSED(PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv::WebMessageReceivedHandler* handler,
                                                   wv::EventToken* token) override {
    message_received_.add(handler, token);
    return subscribed("WebMessageReceived");
  }
  STAND_IN_UNUSED(remove_WebMessageReceived)
  STAND_IN_UNUSED(CallDevToolsProtocolMethod)
  STAND_IN_UNUSED(get_BrowserProcessId)
  STAND_IN_UNUSED(get_CanGoBack)
  STAND_IN_UNUSED(get_CanGoForward)
  STAND_IN_UNUSED(GoBack)
  STAND_IN_UNUSED(GoForward)
  STAND_IN_UNUSED(GetDevToolsProtocolEventReceiver)
  STAND_IN_UNUSED(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv::NewWindowRequestedHandler* handler,
                                                   wv::EventToken* token) override {
    new_window_requested_.add(handler, token);
    return subscribed("NewWindowRequested");
  }
  STAND_IN_UNUSED(remove_NewWindowRequested)
  STAND_IN_UNUSED(add_DocumentTitleChanged)
  STAND_IN_UNUSED(remove_DocumentTitleChanged)
  STAND_IN_UNUSED(get_DocumentTitle)
  STAND_IN_UNUSED(AddHostObjectToScript)
  STAND_IN_UNUSED(RemoveHostObjectFromScript)
  STAND_IN_UNUSED(OpenDevToolsWindow)
  STAND_IN_UNUSED(add_ContainsFullScreenElementChanged)
  STAND_IN_UNUSED(remove_ContainsFullScreenElementChanged)
  STAND_IN_UNUSED(get_ContainsFullScreenElement)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv::WebResourceRequestedHandler* handler,
                                                     wv::EventToken* token) override {
    resource_requested_.add(handler, token);
    return subscribed("WebResourceRequested");
  }
  STAND_IN_UNUSED(remove_WebResourceRequested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          wv::ResourceContext context) override {
    // The context is only recorded; request() matches on the address alone.
    filters_.push_back(utf8_or_null(uri));
    runtime().record.write("resource_filter",
                           {{"uri", filters_.back()}, {"context", static_cast<int>(context)}});
    return S_OK;
  }

  // What the runtime does on its own side.

  // A navigation to `uri`: asks the handlers first; loads it unless one cancelled it.
  void load(const std::string& uri, bool frame) {
    // A closed view ignores navigations. A frame navigation raises only FrameNavigationStarting
    // and loads nothing.
    if (closed_) return;
    Ref<NavigationArgs> args(new NavigationArgs(uri));
    (frame ? frame_navigation_starting_ : navigation_starting_).raise(this, args.get());
    runtime().record.write("navigation_starting",
                           {{"uri", uri}, {"frame", frame}, {"cancelled", args->cancelled()}});
    if (args->cancelled() || frame) return;
    // loaded_ stays false during the fetch, so a page step that run_steps reaches meanwhile waits.
    loaded_ = false;
    source_ = uri;
    // A page not answered with 200 loads no further files; a CSS file's url() references are
    // fetched, but nothing deeper.
    if (std::optional<Response::Served> page = request(uri); page && page->line["status"] == 200) {
      for (const std::string& reference : references(page->body, R"(src=")", R"(href=")")) {
        std::string file = resolve(uri, reference);
        std::optional<Response::Served> got = request(file);
        if (got && got->type.starts_with("text/css")) {
          for (const std::string& inner : references(got->body, "url(\"", "url(")) {
            request(resolve(file, inner));
          }
        }
      }
    }
    // Set whether or not the page was answered, so page steps run even after a failed fetch.
    loaded_ = true;
    runtime().record.write("page_loaded", {{"uri", uri}});
  }

  // Asks the shell for `uri` as the page would, when a filter takes it; records the answer.
  std::optional<Response::Served> request(const std::string& uri) {
    bool filtered = false;
    for (const std::string& filter : filters_) filtered = filtered || matches(filter, uri);
    // Without a matching filter or a handler, the request is recorded as unfiltered and nullopt
    // tells load the file is absent.
    if (!filtered || resource_requested_.empty()) {
      runtime().record.write("request", {{"uri", uri}, {"filtered", false}});
      return std::nullopt;
    }
    // Taken before the handlers run, while the line's "t" is taken after them, so their difference
    // is the time the shell spent answering.
    std::uint64_t asked = now_us();
    Ref<ResourceRequestedArgs> args(new ResourceRequestedArgs(uri));
    resource_requested_.raise(this, args.get());
    // With no response put, the line has no status and "answered" is false.
    Response::Served served = args->response() ? args->response()->read() : Response::Served{};
    served.line["uri"] = uri;
    served.line["answered"] = static_cast<bool>(args->response());
    served.line["asked"] = asked;
    runtime().record.write("response", served.line);
    return served;
  }

  void post_from(const std::string& source, const std::string& text) {
    Ref<MessageArgs> args(new MessageArgs(source, text));
    // Recorded before the handlers run, so the message shows even when a handler never returns.
    runtime().record.write("message", {{"source", source}, {"text", text}});
    message_received_.raise(this, args.get());
  }

  void new_window(const std::string& uri) {
    Ref<NewWindowArgs> args(new NewWindowArgs);
    new_window_requested_.raise(this, args.get());
    runtime().record.write("new_window", {{"uri", uri}, {"handled", args->handled()}});
  }

  void process_failed(int kind) {
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
    runtime().record.write("process_failed", {{"kind", kind}});
    process_failed_.raise(this, args.get());
    // The second line shows whether the handlers returned.
    runtime().record.write("process_failed_handled", {{"kind", kind}});
  }

  // The page as it would call the shell from a press on its drag region.
  void press_drag_region() {
    // Ids count up from kFirstOwnCallId; the message comes from the page's current source, as a
    // press in the page would.
    Json call = {{"id", runtime().next_call_id++},
                 {"command", "shell:window.start_dragging"},
                 {"args", Json::object()}};
    post_from(source_, call.dump());
  }

  void close() { closed_ = true; }
  [[nodiscard]] bool loaded() const { return loaded_ && !closed_; }
  [[nodiscard]] HWND host() const { return host_; }
  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  // Relative references that follow either marker, up to the closing quote or parenthesis.
  static std::vector<std::string> references(const std::string& text, std::string_view first,
                                             std::string_view second) {
    std::vector<std::string> found;
    for (std::string_view marker : {first, second}) {
      for (std::size_t at = text.find(marker); at != std::string::npos;
           at = text.find(marker, at + 1)) {
        std::size_t start = at + marker.size();
        // A quote right after the marker means another marker covers it: url("a.png") is taken by
        // the url(" marker and skipped by url(, while an empty src="" is skipped.
        if (start < text.size() && (text[start] == '"' || text[start] == '\'')) continue;
        // The reference runs to the first quote, apostrophe or parenthesis; without one, the rest
        // of the text is left unscanned.
        std::size_t end = text.find_first_of("\"')", start);
        if (end == std::string::npos) break;
        std::string reference = text.substr(start, end - start);
        // Anything with a scheme (':'), a "//" start or a "#" start is skipped, and duplicates are
        // kept once; href="app.css" gives "app.css".
        bool relative = !reference.empty() && reference.find(':') == std::string::npos &&
                        !reference.starts_with("//") && !reference.starts_with("#");
        if (relative && std::find(found.begin(), found.end(), reference) == found.end()) {
          found.push_back(reference);
        }
      }
    }
    return found;
  }

  static std::string resolve(const std::string& base, std::string reference) {
    while (reference.starts_with("./")) reference.erase(0, 2);
    std::size_t origin_end = base.find('/', base.find("//") + 2);
    if (reference.starts_with("/")) return base.substr(0, origin_end) + reference;
    return base.substr(0, base.rfind('/') + 1) + reference;
  }

  HRESULT subscribed(const char* event) {
    runtime().record.write("subscribed", {{"event", event}});
    return S_OK;
  }

  // The shell's host window; the controller's view window is a child of it, and the window step
  // reads its facts.
  HWND host_;
  Ref<Settings> settings_{new Settings};
  std::string source_;
  std::vector<std::string> filters_;
  bool loaded_ = false;
  bool closed_ = false;
  // Navigation and frame navigation share a handler type but keep separate lists.
  Handlers<wv::NavigationStartingHandler> navigation_starting_;
  Handlers<wv::NavigationStartingHandler> frame_navigation_starting_;
  Handlers<wv::ProcessFailedHandler> process_failed_;
  Handlers<wv::WebMessageReceivedHandler> message_received_;
  Handlers<wv::NewWindowRequestedHandler> new_window_requested_;
  Handlers<wv::WebResourceRequestedHandler> resource_requested_;
};

class Controller final : public Object<wv::Controller2> {
 public:
  // The view window starts at zero size and hidden, until put_Bounds and put_IsVisible move and
  // show it.
  explicit Controller(HWND host) : view_(new WebView(host)) {
    view_window_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, host,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    runtime().controller = this;
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = visible_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible != FALSE;
    runtime().record.write("visible", {{"value", visible_}});
    // SW_SHOWNA shows the view window without activating it.
    if (view_window_ != nullptr) ShowWindow(view_window_, visible_ ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    runtime().record.write("bounds",
                           {{"rect", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
    if (view_window_ != nullptr) {
      MoveWindow(view_window_, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, TRUE);
    }
    return S_OK;
  }
  STAND_IN_UNUSED(get_ZoomFactor)
  STAND_IN_UNUSED(put_ZoomFactor)
  STAND_IN_UNUSED(add_ZoomFactorChanged)
  STAND_IN_UNUSED(remove_ZoomFactorChanged)
  STAND_IN_UNUSED(SetBoundsAndZoomFactor)
  HRESULT STDMETHODCALLTYPE MoveFocus(wv::FocusReason reason) override {
    runtime().record.write("move_focus", {{"reason", static_cast<int>(reason)}});
    return S_OK;
  }
  STAND_IN_UNUSED(add_MoveFocusRequested)
  STAND_IN_UNUSED(remove_MoveFocusRequested)
  STAND_IN_UNUSED(add_GotFocus)
  STAND_IN_UNUSED(remove_GotFocus)
  STAND_IN_UNUSED(add_LostFocus)
  STAND_IN_UNUSED(remove_LostFocus)
  STAND_IN_UNUSED(add_AcceleratorKeyPressed)
  STAND_IN_UNUSED(remove_AcceleratorKeyPressed)
  STAND_IN_UNUSED(get_ParentWindow)
  STAND_IN_UNUSED(put_ParentWindow)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    runtime().record.write("controller_closed");
    // Closing the view makes later loads return and loaded() false, so page steps then wait.
    view_->close();
    if (runtime().controller == this) runtime().controller = nullptr;
    // The host may already have destroyed its child, hence the IsWindow check.
    if (view_window_ != nullptr && IsWindow(view_window_)) DestroyWindow(view_window_);
    view_window_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv::WebView** web_view) override {
    view_->AddRef();
    *web_view = view_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(wv::Color* color) override {
    *color = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv::Color color) override {
    background_ = color;
    runtime().record.write("background",
                           {{"argb", {color.alpha, color.red, color.green, color.blue}}});
    // Repaints the view window, whose WM_PAINT fills with this color.
    if (view_window_ != nullptr) InvalidateRect(view_window_, nullptr, TRUE);
    return S_OK;
  }

  [[nodiscard]] WebView& view() const { return *view_.get(); }
  [[nodiscard]] HWND view_window() const { return view_window_; }
  [[nodiscard]] wv::Color background() const { return background_; }

 protected:
  [[nodiscard]] bool answers(REFIID iid) const override {
    // The controller also answers the second controller interface; every other object answers only
    // the base ids.
    return IsEqualGUID(iid, wv::kIidController2);
  }

 private:
  ~Controller() override {
    // Covers a controller released without Close.
    if (runtime().controller == this) runtime().controller = nullptr;
  }

  Ref<WebView> view_;
  HWND view_window_ = nullptr;
  bool visible_ = false;
  RECT bounds_{};
  // The default white is opaque, since all four channels are 255.
  wv::Color background_{255, 255, 255, 255};
};

#undef STAND_IN_UNUSED
#pragma GCC diagnostic pop

// Returns S_OK at once and completes later through schedule, in one of three ways: a pending
// close_during_creation first, then the oldest queued failure, else a new controller.
HRESULT STDMETHODCALLTYPE
Environment::CreateCoreWebView2Controller(HWND parent, wv::ControllerCompletedHandler* handler) {
  Runtime& state = runtime();
  state.record.write("controller_requested", {{"environment", number_}});
  Ref<wv::ControllerCompletedHandler> done = Ref<wv::ControllerCompletedHandler>::share(handler);
  if (state.close_during_creation) {
    state.close_during_creation = false;
    state.schedule([parent, done] {
      // The user closes the window while the web view is on its way.
      SendMessageW(parent, WM_CLOSE, 0, 0);
      runtime().record.write(
          "controller_completed",
          {{"result", hresult_text(E_ABORT)}, {"window_exists", IsWindow(parent) != FALSE}});
      done->Invoke(E_ABORT, nullptr);
    });
  } else if (!state.controller_failures.empty()) {
    HRESULT failure = state.controller_failures.front();
    state.controller_failures.pop_front();
    state.schedule([done, failure] {
      runtime().record.write("controller_completed", {{"result", hresult_text(failure)}});
      done->Invoke(failure, nullptr);
    });
  } else {
    state.schedule([parent, done] {
      // If the shell keeps no reference of its own, the controller is destroyed when this task
      // ends, and its destructor clears runtime().controller.
      Ref<Controller> controller(new Controller(parent));
      runtime().record.write("controller_completed", {{"result", hresult_text(S_OK)}});
      done->Invoke(S_OK, controller.get());
    });
  }
  return S_OK;
}

// The host window's facts as the user and the system see them.
Json window_facts(HWND host) {
  wchar_t title[256] = {};
  GetWindowTextW(host, title, 256);
  auto style = static_cast<DWORD>(GetWindowLongPtrW(host, GWL_STYLE));
  RECT client{};
  GetClientRect(host, &client);
  RECT outer{};
  GetWindowRect(host, &outer);
  MINMAXINFO limits{};
  // The limits are seeded with the system's track sizes, then WM_GETMINMAXINFO lets the host's own
  // handler change them.
  limits.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  limits.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  SendMessageW(host, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  Json icon = nullptr;
  auto big = reinterpret_cast<HICON>(SendMessageW(host, WM_GETICON, ICON_BIG, 0));
  ICONINFO info{};
  // GetIconInfo makes bitmaps the caller must delete; an icon without a color bitmap records only
  // null.
  if (big != nullptr && GetIconInfo(big, &info)) {
    BITMAP bitmap{};
    if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0) {
      icon = {{"width", bitmap.bmWidth}, {"height", bitmap.bmHeight}};
    }
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
  auto class_style = static_cast<DWORD>(GetClassLongPtrW(host, GCL_STYLE));
  return {{"title", utf8(title)},
          {"popup", (style & WS_POPUP) != 0},
          {"caption", (style & WS_CAPTION) == WS_CAPTION},
          {"thick_frame", (style & WS_THICKFRAME) != 0},
          {"maximize_box", (style & WS_MAXIMIZEBOX) != 0},
          {"minimize_box", (style & WS_MINIMIZEBOX) != 0},
          {"drop_shadow", (class_style & CS_DROPSHADOW) != 0},
          {"client", {client.right - client.left, client.bottom - client.top}},
          {"outer", {outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}},
          {"min_track", {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y}},
          {"max_track", {limits.ptMaxTrackSize.x, limits.ptMaxTrackSize.y}},
          {"iconic", IsIconic(host) != FALSE},
          {"visible", IsWindowVisible(host) != FALSE},
          {"icon", icon}};
}

void Runtime::run_steps() {
  // A step left waiting stays at the front of the queue and is tried again on the next timer tick.
  if (running_steps) return;  // a step's handler pumped messages
  running_steps = true;
  for (Json& step : script.read_new_steps(record)) steps.push_back(std::move(step));
  while (!steps.empty() && run_step(steps.front())) steps.pop_front();
  running_steps = false;
}

// Runs `step`; false when it has to wait for the page.
bool Runtime::run_step(const Json& step) {
  const std::string what = step.value("do", "");
  // Steps that set how later calls behave run at once, even before any controller exists.
  if (what == "fail_controller") {
    controller_failures.push_back(static_cast<HRESULT>(step.value("result", 0x80004005LL)));
  } else if (what == "close_during_creation") {
    close_during_creation = true;
  } else if (what == "fail_posts") {
    // Counts add up: two steps of 2 fail the next four posts.
    failing_posts += step.value("count", 1);
  } else if (what == "drag_region") {
    const Json& rect = step.at("rect");
    drag_region = RECT{rect[0], rect[1], rect[2], rect[3]};
  } else {
    // Every other step needs a live controller with a loaded page; an unknown verb is recorded as
    // a bad step only once a page has loaded.
    if (controller == nullptr || !controller->view().loaded()) return false;
    WebView& view = controller->view();
    if (what == "request") {
      view.request(step.value("uri", ""));
    } else if (what == "post") {
      std::string text =
          step.contains("message") ? step["message"].dump() : step.value("text", std::string());
      view.post_from(step.value("source", view.source()), text);
    } else if (what == "navigate") {
      // Runs the navigation at once, unlike Navigate, which schedules it.
      view.load(step.value("uri", ""), step.value("frame", false));
    } else if (what == "new_window") {
      view.new_window(step.value("uri", ""));
    } else if (what == "process_failed") {
      view.process_failed(step.value("kind", 0));
    } else if (what == "window") {
      record.write("window", window_facts(view.host()));
    } else if (what == "restore") {
      ShowWindow(view.host(), SW_RESTORE);
      record.write("restored");
    } else {
      record.write("bad_step", {{"step", step}});
    }
    // A step may have closed the view (the window, or the process, may be ending).
    return true;
  }
  return true;
}

LRESULT CALLBACK runtime_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunScheduled) {
    runtime().run_scheduled();
    return 0;
  }
  // The 10 ms timer, set only when a script is given, polls the script.
  if (message == WM_TIMER) {
    runtime().run_steps();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK view_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Runtime& state = runtime();
  switch (message) {
    case WM_LBUTTONDOWN: {
      // Signed shorts keep a negative coordinate negative; every press is recorded, but only a
      // press inside the region on a loaded page posts the drag call.
      POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      state.record.write("press", {{"x", at.x}, {"y", at.y}});
      if (state.drag_region && PtInRect(&*state.drag_region, at) && state.controller != nullptr &&
          state.controller->view().loaded()) {
        state.controller->view().press_drag_region();
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      wv::Color color = state.controller != nullptr ? state.controller->background()
                                                    : wv::Color{255, 255, 255, 255};
      // Alpha is ignored: the fill uses only red, green and blue, and white when no controller is
      // live.
      HBRUSH brush = CreateSolidBrush(RGB(color.red, color.green, color.blue));
      FillRect(dc, &paint.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void start_runtime(Runtime& state) {
  if (auto path = environment_variable(L"VANTAE_WEBVIEW2_RECORD")) state.record.open(*path);
  if (auto path = environment_variable(L"VANTAE_WEBVIEW2_SCRIPT")) state.script.open(*path);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = runtime_procedure;
  type.hInstance = instance;
  type.lpszClassName = kRuntimeClass;
  RegisterClassExW(&type);
  WNDCLASSEXW view{};
  view.cbSize = sizeof view;
  view.lpfnWndProc = view_procedure;
  view.hInstance = instance;
  view.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  view.lpszClassName = kViewClass;
  RegisterClassExW(&view);
  // HWND_MESSAGE makes the poster a message-only window that never appears on screen.
  state.poster = CreateWindowExW(0, kRuntimeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 instance, nullptr);
  if (state.script.given()) SetTimer(state.poster, 1, 10, nullptr);
  state.record.write("loaded", {{"script", state.script.given()}});
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                             IUnknown* options,
                                             wv::EnvironmentCompletedHandler* handler) {
  Runtime& state = runtime();
  // The first call starts the runtime even when it is then refused for a null handler; only calls
  // with a handler are numbered.
  if (state.poster == nullptr) start_runtime(state);
  if (handler == nullptr) return E_POINTER;
  int number = ++state.environments;
  DWORD attributes =
      user_data_folder != nullptr ? GetFileAttributesW(user_data_folder) : INVALID_FILE_ATTRIBUTES;
  state.record.write(
      "environment",
      {{"number", number},
       {"browser_folder", browser_folder != nullptr ? Json(utf8(browser_folder)) : Json()},
       {"user_data_folder", user_data_folder != nullptr ? Json(utf8(user_data_folder)) : Json()},
       {"user_data_folder_is_folder",
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0},
       {"options", options != nullptr}});
  // The script's first lines (what later calls are to do) apply from the start.
  state.run_steps();
  Ref<wv::EnvironmentCompletedHandler> done = Ref<wv::EnvironmentCompletedHandler>::share(handler);
  // The environment arrives only once the caller pumps messages on this thread, as the handler's
  // completion is scheduled.
  state.schedule([done, number] {
    Ref<Environment> environment(new Environment(number));
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}
