/*
 * Declares abstract structs whose virtual tables mirror WebView2 COM interfaces, so the shell can
 * call the runtime through the pointers it receives without an SDK header. Control starts at
 * CreateEnvironmentWithOptions: its EnvironmentCompletedHandler receives an Environment, which
 * creates a Controller through a ControllerCompletedHandler, and the Controller yields the WebView
 * whose Settings and event registrations the shell uses. The handler structs are implemented on
 * the shell's side and invoked by the runtime; the other interfaces come from the runtime and are
 * only called. Each struct's order of virtual functions is its binary contract: reordering,
 * inserting or dropping a member moves every later slot and calls the wrong runtime method.
 */
#pragma once

// Our own declarations of the part of the WebView2 COM interface that the shell uses, written
// from the published interface identifiers and method order. Every interface lists all of its
// methods up to the last one the shell calls, so each slot sits where the runtime puts it;
// methods the shell never calls carry only their slot (`void*` arguments, never called).
//
// The runtime is reached through WebView2Loader.dll, loaded at run time (see shell_win32.cpp).

#include <objidl.h>
#include <windows.h>

#include <cstdint>

// A COM interface has no destructor in its table: objects are released, never deleted through
// it, and a virtual destructor would shift every slot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace shell::webview2 {

/// A registration of an event handler, as the runtime hands it back.
struct EventToken {
  // Filled in through the token out-pointer of the add_* methods; 64 bits wide so the struct has
  // the same size as the runtime's token.
  std::int64_t value;
};

/// An opaque colour, as the web view takes its default background.
struct Color {
  // The field order is the byte layout that put_DefaultBackgroundColor receives by value, so
  // reordering changes which byte the runtime reads as each channel.
  BYTE alpha;
  BYTE red;
  BYTE green;
  BYTE blue;
};

/// Where a requested resource is used; the shell asks for every kind.
enum class ResourceContext : int { kAll = 0 };

/// Why focus moves into the web view.
enum class FocusReason : int { kProgrammatic = 0 };

// Declared ahead because the interfaces refer to one another before their definitions: WebView
// methods take handler pointers, and handlers take a WebView* sender.
struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct WebResourceResponse;
struct WebResourceRequest;
struct WebMessageReceivedArgs;
struct NavigationStartingArgs;
struct NewWindowRequestedArgs;
struct WebResourceRequestedArgs;

// Slots that the shell never calls.
#define VANTAE_WEBVIEW2_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name(void*, void*) = 0

/// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler.
struct EnvironmentCompletedHandler : IUnknown {
  // Called by the runtime when environment creation ends; environment is only meaningful when
  // result is a success code, so check result first.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Environment* environment) = 0;
};
// QueryInterface compares requested identifiers against values like this, so every byte must match
// the runtime's identifier or the handler is not recognised.
inline constexpr GUID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

/// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler.
struct ControllerCompletedHandler : IUnknown {
  // Reached only through Environment::CreateCoreWebView2Controller; as with the environment,
  // controller is only meaningful when result succeeds.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Controller* controller) = 0;
};
inline constexpr GUID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

/// ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler.
struct AddScriptCompletedHandler : IUnknown {
  // On success, id names the registered script.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
inline constexpr GUID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

/// ICoreWebView2WebMessageReceivedEventHandler.
struct WebMessageReceivedHandler : IUnknown {
  // sender is the WebView that received the message; the message body is read through args.
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, WebMessageReceivedArgs* args) = 0;
};
inline constexpr GUID kIidWebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

/// ICoreWebView2NavigationStartingEventHandler.
struct NavigationStartingHandler : IUnknown {
  // The same handler type serves both add_NavigationStarting and add_FrameNavigationStarting.
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, NavigationStartingArgs* args) = 0;
};
inline constexpr GUID kIidNavigationStartingHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};

/// ICoreWebView2NewWindowRequestedEventHandler.
struct NewWindowRequestedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, NewWindowRequestedArgs* args) = 0;
};
inline constexpr GUID kIidNewWindowRequestedHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

/// ICoreWebView2WebResourceRequestedEventHandler.
struct WebResourceRequestedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, WebResourceRequestedArgs* args) = 0;
};
inline constexpr GUID kIidWebResourceRequestedHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

/// COREWEBVIEW2_PROCESS_FAILED_KIND, the kinds the shell tells apart.
enum class ProcessFailedKind : int {
  // The numbers must equal the runtime's, because get_ProcessFailedKind writes the raw int. The
  // int underlying type can hold numbers not listed here, so a switch over this enum needs a
  // default.
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,
  kFrameRenderProcessExited = 3,
};

/// ICoreWebView2ProcessFailedEventArgs.
struct ProcessFailedArgs : IUnknown {
  // The only slot declared, since it is the first and only method the shell reads.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

/// ICoreWebView2ProcessFailedEventHandler.
struct ProcessFailedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, ProcessFailedArgs* args) = 0;
};
inline constexpr GUID kIidProcessFailedHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

/// ICoreWebView2Environment.
struct Environment : IUnknown {
  // Returns at once; the controller arrives later through handler->Invoke, and parent is the
  // window that hosts the web view.
  virtual HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler* handler) = 0;
  // Used to build the answer for a WebResourceRequested event, which is then handed to
  // WebResourceRequestedArgs::put_Response; headers is a single string, not a list.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status,
                                                              LPCWSTR reason, LPCWSTR headers,
                                                              WebResourceResponse** response) = 0;
};

/// ICoreWebView2Controller.
struct Controller : IUnknown {
  // The first slots after IUnknown's three; put_IsVisible and put_Bounds govern whether and where
  // the web view is drawn inside the parent window.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  VANTAE_WEBVIEW2_SLOT(get_ZoomFactor);
  VANTAE_WEBVIEW2_SLOT(put_ZoomFactor);
  VANTAE_WEBVIEW2_SLOT(add_ZoomFactorChanged);
  VANTAE_WEBVIEW2_SLOT(remove_ZoomFactorChanged);
  VANTAE_WEBVIEW2_SLOT(SetBoundsAndZoomFactor);
  // kProgrammatic is the only reason declared for this call.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(FocusReason reason) = 0;
  VANTAE_WEBVIEW2_SLOT(add_MoveFocusRequested);
  VANTAE_WEBVIEW2_SLOT(remove_MoveFocusRequested);
  VANTAE_WEBVIEW2_SLOT(add_GotFocus);
  VANTAE_WEBVIEW2_SLOT(remove_GotFocus);
  VANTAE_WEBVIEW2_SLOT(add_LostFocus);
  VANTAE_WEBVIEW2_SLOT(remove_LostFocus);
  VANTAE_WEBVIEW2_SLOT(add_AcceleratorKeyPressed);
  VANTAE_WEBVIEW2_SLOT(remove_AcceleratorKeyPressed);
  VANTAE_WEBVIEW2_SLOT(get_ParentWindow);
  VANTAE_WEBVIEW2_SLOT(put_ParentWindow);
  // Part of the slot order between put_ParentWindow and Close; it comes after the twelve unused
  // focus and accelerator slots.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // After Close the controller and its web view should not be called again.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Following COM rules, the returned pointer carries a reference the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** web_view) = 0;
};

/// ICoreWebView2Controller2.
struct Controller2 : Controller {
  // Controller2 inherits Controller, so these two slots follow all of Controller's.
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};
// A Controller pointer is not a Controller2; query it with this identifier, and be ready for the
// query to fail on a runtime without the interface.
inline constexpr GUID kIidController2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};

/// ICoreWebView2.
struct WebView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) = 0;
  // Strings the runtime returns through LPWSTR* are allocated with the COM task allocator and must
  // be freed with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  VANTAE_WEBVIEW2_SLOT(NavigateToString);
  // token receives the registration; the remove_ slot that would take it back is declared only as
  // a placeholder.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStartingHandler* handler,
                                                           EventToken* token) = 0;
  VANTAE_WEBVIEW2_SLOT(remove_NavigationStarting);
  VANTAE_WEBVIEW2_SLOT(add_ContentLoading);
  VANTAE_WEBVIEW2_SLOT(remove_ContentLoading);
  VANTAE_WEBVIEW2_SLOT(add_SourceChanged);
  VANTAE_WEBVIEW2_SLOT(remove_SourceChanged);
  VANTAE_WEBVIEW2_SLOT(add_HistoryChanged);
  VANTAE_WEBVIEW2_SLOT(remove_HistoryChanged);
  VANTAE_WEBVIEW2_SLOT(add_NavigationCompleted);
  VANTAE_WEBVIEW2_SLOT(remove_NavigationCompleted);
  // Fires for navigations inside frames, which add_NavigationStarting does not report.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(NavigationStartingHandler* handler,
                                                                EventToken* token) = 0;
  VANTAE_WEBVIEW2_SLOT(remove_FrameNavigationStarting);
  VANTAE_WEBVIEW2_SLOT(add_FrameNavigationCompleted);
  VANTAE_WEBVIEW2_SLOT(remove_FrameNavigationCompleted);
  VANTAE_WEBVIEW2_SLOT(add_ScriptDialogOpening);
  VANTAE_WEBVIEW2_SLOT(remove_ScriptDialogOpening);
  VANTAE_WEBVIEW2_SLOT(add_PermissionRequested);
  VANTAE_WEBVIEW2_SLOT(remove_PermissionRequested);
  // The handler receives ProcessFailedArgs, whose kind tells which process failed.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailedHandler* handler,
                                                      EventToken* token) = 0;
  VANTAE_WEBVIEW2_SLOT(remove_ProcessFailed);
  // script runs in every document created afterwards; the outcome arrives through handler, not the
  // return value.
  virtual HRESULT STDMETHODCALLTYPE
  AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompletedHandler* handler) = 0;
  VANTAE_WEBVIEW2_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  VANTAE_WEBVIEW2_SLOT(ExecuteScript);
  VANTAE_WEBVIEW2_SLOT(CapturePreview);
  VANTAE_WEBVIEW2_SLOT(Reload);
  // json must be valid JSON text; the page receives it as a parsed value.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  VANTAE_WEBVIEW2_SLOT(PostWebMessageAsString);
  // Messages arrive only while Settings::put_IsWebMessageEnabled is on.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler* handler,
                                                           EventToken* token) = 0;
  VANTAE_WEBVIEW2_SLOT(remove_WebMessageReceived);
  VANTAE_WEBVIEW2_SLOT(CallDevToolsProtocolMethod);
  VANTAE_WEBVIEW2_SLOT(get_BrowserProcessId);
  VANTAE_WEBVIEW2_SLOT(get_CanGoBack);
  VANTAE_WEBVIEW2_SLOT(get_CanGoForward);
  VANTAE_WEBVIEW2_SLOT(GoBack);
  VANTAE_WEBVIEW2_SLOT(GoForward);
  VANTAE_WEBVIEW2_SLOT(GetDevToolsProtocolEventReceiver);
  VANTAE_WEBVIEW2_SLOT(Stop);
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowRequestedHandler* handler,
                                                           EventToken* token) = 0;
  VANTAE_WEBVIEW2_SLOT(remove_NewWindowRequested);
  VANTAE_WEBVIEW2_SLOT(add_DocumentTitleChanged);
  VANTAE_WEBVIEW2_SLOT(remove_DocumentTitleChanged);
  VANTAE_WEBVIEW2_SLOT(get_DocumentTitle);
  VANTAE_WEBVIEW2_SLOT(AddHostObjectToScript);
  VANTAE_WEBVIEW2_SLOT(RemoveHostObjectFromScript);
  VANTAE_WEBVIEW2_SLOT(OpenDevToolsWindow);
  VANTAE_WEBVIEW2_SLOT(add_ContainsFullScreenElementChanged);
  VANTAE_WEBVIEW2_SLOT(remove_ContainsFullScreenElementChanged);
  VANTAE_WEBVIEW2_SLOT(get_ContainsFullScreenElement);
  // The handler is invoked only for requests that match a filter added through
  // AddWebResourceRequestedFilter.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequestedHandler* handler,
                                                             EventToken* token) = 0;
  VANTAE_WEBVIEW2_SLOT(remove_WebResourceRequested);
  // uri is a pattern that may use the * wildcard; kAll makes it match every resource kind.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  ResourceContext context) = 0;
};

/// ICoreWebView2Settings.
struct Settings : IUnknown {
  VANTAE_WEBVIEW2_SLOT(get_IsScriptEnabled);
  VANTAE_WEBVIEW2_SLOT(put_IsScriptEnabled);
  VANTAE_WEBVIEW2_SLOT(get_IsWebMessageEnabled);
  // Governs both directions of web messaging between page and host.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  VANTAE_WEBVIEW2_SLOT(get_AreDefaultScriptDialogsEnabled);
  VANTAE_WEBVIEW2_SLOT(put_AreDefaultScriptDialogsEnabled);
  VANTAE_WEBVIEW2_SLOT(get_IsStatusBarEnabled);
  VANTAE_WEBVIEW2_SLOT(put_IsStatusBarEnabled);
  VANTAE_WEBVIEW2_SLOT(get_AreDevToolsEnabled);
  // With it off, the page cannot open the developer tools.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  VANTAE_WEBVIEW2_SLOT(get_AreDefaultContextMenusEnabled);
  // With it off, right-click shows no built-in menu.
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  VANTAE_WEBVIEW2_SLOT(get_AreHostObjectsAllowed);
  VANTAE_WEBVIEW2_SLOT(put_AreHostObjectsAllowed);
  VANTAE_WEBVIEW2_SLOT(get_IsZoomControlEnabled);
  // With it off, the user cannot change zoom with keys or the wheel.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
};

/// ICoreWebView2WebMessageReceivedEventArgs.
struct WebMessageReceivedArgs : IUnknown {
  // The URI of the document that posted the message, usable to check where a message came from.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  VANTAE_WEBVIEW2_SLOT(get_WebMessageAsJson);
  // Fails when the page posted a non-string value; get_WebMessageAsJson, which would read any
  // value, is not declared for use.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

/// ICoreWebView2NavigationStartingEventArgs.
struct NavigationStartingArgs : IUnknown {
  // The caller frees the returned string with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  VANTAE_WEBVIEW2_SLOT(get_IsUserInitiated);
  VANTAE_WEBVIEW2_SLOT(get_IsRedirected);
  VANTAE_WEBVIEW2_SLOT(get_RequestHeaders);
  VANTAE_WEBVIEW2_SLOT(get_Cancel);
  // Setting it to TRUE stops the navigation before it begins.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

/// ICoreWebView2NewWindowRequestedEventArgs.
struct NewWindowRequestedArgs : IUnknown {
  VANTAE_WEBVIEW2_SLOT(get_Uri);
  VANTAE_WEBVIEW2_SLOT(put_NewWindow);
  VANTAE_WEBVIEW2_SLOT(get_NewWindow);
  // With no new window supplied, marking the request handled keeps the runtime from opening one.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

/// ICoreWebView2WebResourceRequestedEventArgs.
struct WebResourceRequestedArgs : IUnknown {
  // The request carries the URI that matched a filter.
  virtual HRESULT STDMETHODCALLTYPE get_Request(WebResourceRequest** request) = 0;
  VANTAE_WEBVIEW2_SLOT(get_Response);
  // Serves response in place of loading the resource from the network.
  virtual HRESULT STDMETHODCALLTYPE put_Response(WebResourceResponse* response) = 0;
};

/// ICoreWebView2WebResourceRequest.
struct WebResourceRequest : IUnknown {
  // The full URI of the requested resource; the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

/// ICoreWebView2WebResourceResponse: handed from the environment to the request unread.
struct WebResourceResponse : IUnknown {};

#undef VANTAE_WEBVIEW2_SLOT

/// WebView2Loader.dll's CreateCoreWebView2EnvironmentWithOptions; the options are not used.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder,
                                                              LPCWSTR user_data_folder,
                                                              IUnknown* options,
                                                              EnvironmentCompletedHandler* handler);

}  // namespace shell::webview2

#pragma GCC diagnostic pop
