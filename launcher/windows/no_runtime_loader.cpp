// A WebView2Loader.dll for tests: its one entry answers as the real loader does on a machine
// without the WebView2 runtime, and calls no handler.

#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR, LPCWSTR, IUnknown*, IUnknown*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
