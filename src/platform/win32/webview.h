#pragma once
// The main window's web view (WebView2): created inside a shell window, serving the page from the
// page host's services. Used by the Windows shell only.
#include <windows.h>

#include <functional>
#include <string>

struct ICoreWebView2Controller;

#include "util/result.h"

namespace mv::platform::webview {

// The page's origin: every embedded file and clip file is served under it.
inline constexpr const wchar_t kOrigin[] = L"https://mirevolt.localhost";

// The answer to one request of the page.
struct Response {
    int status = 404;
    std::string reason = "Not Found";
    std::string bytes;
    std::string headers;  // "Name: value\r\n" lines
};

// What the web view answers for a request of the page at `uri` (with an optional Range header):
// the embedded files under the origin, and "/file?path=..." for clip files the page may read.
Response respond(const std::string& uri, const std::string& range);

// Starts creating the web view in `hwnd` and loads `url` ("index.html#{}") when it is ready.
// Fails at once when the WebView2 runtime or its loader is missing; a later failure calls
// `on_failure` on the main thread with the error text.
Status attach(HWND hwnd, const std::string& url, void (*on_failure)(HWND, const std::string&));
// Where the program loads WebView2Loader.dll from: beside its own executable.
std::wstring loader_path();
// How attach makes a window's controller. Empty (the default): through WebView2Loader.dll and the runtime.
// Tests put their own here, which hands `done` a controller of theirs (or nothing: a failure) on the main
// thread; an error means the making could not even start.
using ControllerMaker =
    std::function<Status(HWND hwnd, std::function<void(ICoreWebView2Controller* controller)> done)>;
ControllerMaker& controller_maker();
// Whether the loader, WebView2Loader.dll, is beside the program: it ships with the program, so without it
// the program's files are incomplete.
bool loader_found();
// Whether the WebView2 runtime is installed (its loader beside the program and a browser version found).
bool runtime_installed();
// What attach goes on with once WebView2 has made the controller: settings, handlers, focus, the page.
// Tests hand in a controller of their own; `on_failure` as for attach.
void adopt_controller(HWND hwnd, const std::string& url, ICoreWebView2Controller* controller,
                      void (*on_failure)(HWND, const std::string&));
// Fits the web view to the window's client area.
void resize(HWND hwnd);
// Tells the web view that its window has moved on the screen: it places its dropdowns and pop-ups from that.
void parent_moved(HWND hwnd);
// Tells the web view whether its window can be seen (false while minimised): a hidden page stops its polls.
void set_visible(HWND hwnd, bool visible);
// Moves the keyboard focus into the page.
void focus(HWND hwnd);
// Tells the page of a window closed to the tray that it goes away, so that it stores what still waits
// for its save (as on a reload). `done` runs on the main thread after the page has run that step and the
// calls it made are handled. False, and `done` is not called, when the window has no page to tell.
bool tell_page_leaving(HWND hwnd, std::function<void()> done);
// Closes the web view of a window that is going away.
void detach(HWND hwnd);
// Sends one message (a JSON text) to the page; main thread only; nothing without a web view.
void post_json(const std::string& json);

}  // namespace mv::platform::webview
