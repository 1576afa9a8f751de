// Provides: the WebView2 web view of the main window: the page and clip files served through
// WebResourceRequested on the app's own origin (byte ranges, CORS), page calls through
// WebMessageReceived (run after the handler returns), answers tagged with the page load they belong
// to and events through PostWebMessageAsJson on the main thread; the page's background before it
// paints, visibility while minimised, keyboard focus, and recovery from failed processes (a page
// reloaded, a whole web view made again once per window). The loader is loaded from beside the program.
// Leaves out: printing, downloads, developer tools, context menus, the status bar, browser keys and
// zoom; navigation away from the origin and new windows are refused.
#include "platform/win32/webview.h"

#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "json/value.h"
#include "json/write.h"
#include "log.h"
#include "platform/shell.h"
#include "platform/win32/com.h"
#include "platform/win32/page_services.h"
#include "platform/win32/utf16.h"
#include "util/http.h"

namespace mv::platform::webview {

namespace {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// A COM callback object around a function; the interface's IID is given as a template argument.
template <class Interface, const IID* Iid, class... Args>
class Callback final : public Interface {
public:
    explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_{1};
};

using EnvironmentDone = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 ICoreWebView2Environment*>;
using ControllerDone = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                ICoreWebView2Controller*>;
using ResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler,
                                   &IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Callback<ICoreWebView2WebMessageReceivedEventHandler,
                                 &IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Callback<ICoreWebView2NavigationStartingEventHandler,
                                    &IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationStartingEventArgs*>;
using NewWindow = Callback<ICoreWebView2NewWindowRequestedEventHandler,
                           &IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                           ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoading = Callback<ICoreWebView2ContentLoadingEventHandler, &IID_ICoreWebView2ContentLoadingEventHandler,
                                ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using ScriptDone = Callback<ICoreWebView2ExecuteScriptCompletedHandler,
                            &IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ProcessFailed = Callback<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler,
                               ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// The page's own background (--ink, #080a12), shown before the page paints instead of white.
constexpr COREWEBVIEW2_COLOR kInk{255, 0x08, 0x0a, 0x12};

// Main thread only: the one web view of the one main window.
struct WebViewState {
    HWND hwnd = nullptr;
    ICoreWebView2Environment* environment = nullptr;
    ICoreWebView2Controller* controller = nullptr;
    ICoreWebView2* view = nullptr;
    std::string url;
    void (*on_failure)(HWND, const std::string&) = nullptr;
    bool remade = false;  // this window's web view was made again after its browser process ended
    // Documents loaded so far, in every window: an answer for an earlier one must not reach a later one.
    std::uint64_t load = 0;
};

WebViewState& state() {
    static WebViewState& s = *new WebViewState;
    return s;
}

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// WebView2's failures with the system's text for their code, as every other HRESULT in the log.
using win32::hresult_text;

std::string take_string(LPWSTR text) {
    std::string out = text ? win32::to_utf8(text) : std::string();
    if (text) CoTaskMemFree(text);
    return out;
}

HMODULE loader() {
    // By its full path: a bare name is also looked for in the current folder and along PATH.
    static HMODULE module = LoadLibraryW(loader_path().c_str());
    return module;
}

void fail(HWND hwnd, const std::string& text) {
    auto* on_failure = state().on_failure;
    if (on_failure) on_failure(hwnd, text);
}


constexpr std::uint64_t kMaxOpenRange = 8 * 1024 * 1024;  // an open-ended range is answered in slices

Response serve_clip(const page_host::Services& services, const std::string& path, const std::string& range) {
    Response out;
    out.headers = "Access-Control-Allow-Origin: *\r\n";
    // The system reads a path up to its first NUL, so "clip.mp4%00.html" would open one file and be
    // typed as another.
    if (path.find('\0') != std::string::npos) {
        out.status = 400;
        out.reason = "Bad Request";
        return out;
    }
    if (path.empty() || !services.file_allowed(path)) {
        out.status = 403;
        out.reason = "Forbidden";
        return out;
    }
    HANDLE file = CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    std::uint64_t from = 0, to = total ? total - 1 : 0;
    // A Range header that is no valid byte range is ignored: the whole file, as if none were sent.
    const RangeRequest wanted = read_range_header(range, total);
    if (wanted.kind == RangeRequest::Kind::unsatisfiable) {
        CloseHandle(file);
        out.status = 416;
        out.reason = "Range Not Satisfiable";
        out.headers += "Content-Range: bytes */" + std::to_string(total) + "\r\n";
        return out;
    }
    const bool part = wanted.kind == RangeRequest::Kind::part;
    if (part) {
        from = wanted.range.first;
        to = std::min(wanted.range.last, from + kMaxOpenRange - 1);
    }
    const std::uint64_t length = total ? to - from + 1 : 0;
    out.bytes.resize(length);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(from);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    std::uint64_t done = 0;
    while (done < length) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(length - done, 1 << 20));
        if (!ReadFile(file, out.bytes.data() + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(file);
    out.bytes.resize(done);
    out.headers += "Content-Type: " + services.content_type(path) + "\r\nAccept-Ranges: bytes\r\n";
    if (!part) {
        out.status = 200;
        out.reason = "OK";
    } else {
        out.status = 206;
        out.reason = "Partial Content";
        out.headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(from + done - (done ? 1 : 0)) +
                       "/" + std::to_string(total) + "\r\n";
    }
    return out;
}

}  // namespace

Response respond(const std::string& uri, const std::string& range) {
    const page_host::Services services = win32::page_services();
    const std::string origin = win32::to_utf8(kOrigin);
    if (uri.rfind(origin + "/", 0) != 0 || !services.embedded) return Response{};
    std::string rest = uri.substr(origin.size());
    if (const auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    const auto question = rest.find('?');
    const std::string path = rest.substr(0, question);
    const std::string query = question == std::string::npos ? std::string() : rest.substr(question + 1);
    if (path == "/file") return serve_clip(services, query_param(query, "path").value_or(""), range);
    Response out;
    if (auto file = services.embedded(path)) {
        out.status = 200;
        out.reason = "OK";
        out.bytes = std::move(file->bytes);
        out.headers = "Content-Type: " + file->content_type + "\r\n";
    }
    return out;
}

namespace {

HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    std::string range;
    ICoreWebView2HttpRequestHeaders* headers = nullptr;
    if (SUCCEEDED(request->get_Headers(&headers)) && headers) {
        LPWSTR value = nullptr;
        if (SUCCEEDED(headers->GetHeader(L"Range", &value))) range = take_string(value);
        headers->Release();
    }
    request->Release();
    Response served = respond(take_string(uri), range);
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(served.bytes.data()),
                                        static_cast<UINT>(served.bytes.size()));
    ICoreWebView2WebResourceResponse* response = nullptr;
    if (state().environment &&
        SUCCEEDED(state().environment->CreateWebResourceResponse(stream, served.status,
                                                                 win32::to_wide(served.reason).c_str(),
                                                                 win32::to_wide(served.headers).c_str(), &response))) {
        args->put_Response(response);
        response->Release();
    }
    if (stream) stream->Release();
    return S_OK;
}

// A call's answer goes to the document that asked, tagged with the document's own mark (`page_load`,
// JSON); when another document has loaded since, it is dropped.
void answer(std::uint64_t load, const std::string& page_load, double id, bool ok, const std::string& data_json) {
    std::string message = "{\"id\":" + std::to_string(static_cast<long long>(id)) + ",\"load\":" + page_load +
                          ",\"ok\":" + (ok ? "true" : "false") + ",\"data\":" + data_json + "}";
    shell::post([load, message] {
        if (state().load == load) post_json(message);
    });
}

// A page call: {"id": n, "load": the document's mark, "cmd": name, "args": the argument object as JSON
// text}. Only the top document at the app's own origin may call; other messages are dropped. The call
// runs after this handler has returned: the file dialog and a drag run modal loops of their own, which
// must not nest inside a web view event.
HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    args->get_Source(&source);
    const std::string from = take_string(source);
    if (from.rfind(win32::to_utf8(kOrigin) + "/", 0) != 0) return S_OK;
    LPWSTR raw = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
    auto message = json::parse_value(take_string(raw));
    if (!message) return S_OK;
    const json::Value* id = message->find("id");
    const json::Value* cmd = message->find("cmd");
    const json::Value* call_args = message->find("args");
    if (!id || id->kind() != json::Value::Kind::number || !cmd || cmd->kind() != json::Value::Kind::string) return S_OK;
    const json::Number& n = id->number();
    const double call_id = n.kind == json::Number::Kind::u64 ? static_cast<double>(n.u)
                           : n.kind == json::Number::Kind::i64 ? static_cast<double>(n.i)
                                                                : n.f;
    const std::string args_json =
        call_args && call_args->kind() == json::Value::Kind::string ? call_args->string() : std::string("{}");
    std::string page_load = "null";
    if (const json::Value* mark = message->find("load"); mark && mark->kind() == json::Value::Kind::string) {
        page_load.clear();
        json::append_string(page_load, mark->string());
    }
    const std::uint64_t load = state().load;
    shell::post([load, page_load, call_id, name = cmd->string(), args_json] {
        if (state().load != load) return;  // the page that asked is gone
        const page_host::Services services = win32::page_services();
        if (!services.call) return;
        services.call(name, args_json, [load, page_load, call_id](bool ok, std::string out) {
            if (ok) return answer(load, page_load, call_id, true, out);
            std::string text;
            json::append_string(text, out);
            answer(load, page_load, call_id, false, text);
        });
    });
    return S_OK;
}

// Without these the window would behave as a browser: Salvar como / Imprimir / Inspecionar on the right
// button, F12, Ctrl+F / Ctrl+P / Ctrl+R and the like, Ctrl+wheel zoom.
void turn_off_browser_defaults(ICoreWebView2* view) {
    ICoreWebView2Settings* settings = nullptr;
    if (FAILED(view->get_Settings(&settings)) || !settings) return;
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);  // no address bubble when the pointer rests on a link
    ICoreWebView2Settings3* keys = nullptr;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&keys))) && keys) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        keys->Release();
    }
    settings->Release();
}

Status start(HWND hwnd, const std::string& url, void (*on_failure)(HWND, const std::string&), bool remade);

// A crashed browser process takes the whole web view with it: its objects are dead and a new one must be
// made. The window keeps its place and gets a new web view once; a second crash of the same window closes
// it through the failure path, which tells the person. A crashed or hung page is loaded again in place.
void remake(HWND hwnd) {
    WebViewState& s = state();
    if (s.hwnd != hwnd) return;
    const std::string url = s.url;
    auto* on_failure = s.on_failure;
    if (s.remade) return fail(hwnd, "o processo do WebView2 terminou de novo");
    log_line("página refeita: o processo do WebView2 terminou");
    detach(hwnd);
    s.on_failure = on_failure;
    if (auto again = start(hwnd, url, on_failure, true); !again) fail(hwnd, again.error());
}

HRESULT on_process_failed(HWND hwnd, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // After the event has returned: the dead web view is closed and released outside its own handler.
            shell::post([hwnd] { remake(hwnd); });
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            log_line(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                         ? "página recarregada: o processo da página terminou"
                         : "página recarregada: o processo da página não respondia");
            shell::post([hwnd] {
                if (state().hwnd == hwnd && state().view) state().view->Reload();
            });
            break;
        default:
            break;  // helper processes: WebView2 starts them again itself
    }
    return S_OK;
}

void on_controller(HWND hwnd, ICoreWebView2Controller* controller) {
    WebViewState& s = state();
    if (s.hwnd != hwnd) return;  // the window went away meanwhile
    controller->AddRef();
    s.controller = controller;
    controller->get_CoreWebView2(&s.view);
    if (!s.view) return fail(hwnd, "o WebView2 não criou a página");
    ICoreWebView2Controller2* colored = nullptr;
    if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(&colored))) &&
        colored) {
        colored->put_DefaultBackgroundColor(kInk);
        colored->Release();
    }
    turn_off_browser_defaults(s.view);
    resize(hwnd);
    if (IsIconic(hwnd)) controller->put_IsVisible(FALSE);

    EventRegistrationToken token;
    const std::wstring filter = std::wstring(kOrigin) + L"/*";
    s.view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto* resources = new ResourceRequested([](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return on_resource(a); });
    s.view->add_WebResourceRequested(resources, &token);
    resources->Release();
    auto* messages = new MessageReceived([](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return on_message(a); });
    s.view->add_WebMessageReceived(messages, &token);
    messages->Release();
    auto* navigation = new NavigationStarting([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        LPWSTR uri = nullptr;
        a->get_Uri(&uri);
        if (take_string(uri).rfind(win32::to_utf8(kOrigin) + "/", 0) != 0) a->put_Cancel(TRUE);
        return S_OK;
    });
    s.view->add_NavigationStarting(navigation, &token);
    navigation->Release();
    auto* windows = new NewWindow([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        a->put_Handled(TRUE);  // no second window, inside or outside the program
        return S_OK;
    });
    s.view->add_NewWindowRequested(windows, &token);
    windows->Release();
    auto* loading = new ContentLoading([](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        ++state().load;  // a new document; a fragment change is none
        return S_OK;
    });
    s.view->add_ContentLoading(loading, &token);
    loading->Release();
    auto* failed = new ProcessFailed([hwnd](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
        return on_process_failed(hwnd, a);
    });
    s.view->add_ProcessFailed(failed, &token);
    failed->Release();
    // The keyboard goes to the page from the start: Space, the arrows, Esc and Tab work without a click.
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

    const std::wstring address = std::wstring(kOrigin) + L"/" + win32::to_wide(s.url);
    s.view->Navigate(address.c_str());
}

std::wstring user_data_folder() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    const std::wstring base = n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring(L".");
    return base + L"\\Mirevolt\\WebView2";
}

}  // namespace

bool loader_found() { return loader() != nullptr; }

bool runtime_installed() {
    HMODULE module = loader();
    auto version = module ? reinterpret_cast<VersionFn>(reinterpret_cast<void*>(
                                GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")))
                          : nullptr;
    if (!version) return false;
    LPWSTR found = nullptr;
    const HRESULT installed = version(nullptr, &found);
    return SUCCEEDED(installed) && !take_string(found).empty();
}

void adopt_controller(HWND hwnd, const std::string& url, ICoreWebView2Controller* controller,
                      void (*on_failure)(HWND, const std::string&)) {
    WebViewState& s = state();
    s.hwnd = hwnd;
    s.url = url;
    s.on_failure = on_failure;
    s.remade = false;
    on_controller(hwnd, controller);
}

Status attach(HWND hwnd, const std::string& url, void (*on_failure)(HWND, const std::string&)) {
    return start(hwnd, url, on_failure, false);
}

ControllerMaker& controller_maker() {
    static ControllerMaker& maker = *new ControllerMaker;
    return maker;
}

std::wstring loader_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"WebView2Loader.dll";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"WebView2Loader.dll";
}

namespace {

Status start(HWND hwnd, const std::string& url, void (*on_failure)(HWND, const std::string&), bool remade) {
    if (const ControllerMaker& maker = controller_maker()) {
        WebViewState& s = state();
        s.hwnd = hwnd;
        s.url = url;
        s.on_failure = on_failure;
        s.remade = remade;
        return maker(hwnd, [hwnd](ICoreWebView2Controller* controller) {
            if (!controller) return fail(hwnd, "o WebView2 não criou a página");
            on_controller(hwnd, controller);
        });
    }
    HMODULE module = loader();
    if (!module) return make_error("WebView2Loader.dll não encontrado ao lado do Mirevolt");
    auto create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    auto version = reinterpret_cast<VersionFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!create || !version) return make_error("WebView2Loader.dll sem as funções do WebView2");
    LPWSTR found = nullptr;
    const HRESULT installed = version(nullptr, &found);
    const std::string runtime = take_string(found);
    if (FAILED(installed) || runtime.empty()) {
        return make_error("o WebView2 Runtime não está instalado: " + hresult_text(installed));
    }

    WebViewState& s = state();
    s.hwnd = hwnd;
    s.url = url;
    s.on_failure = on_failure;
    s.remade = remade;
    auto* done = new EnvironmentDone([hwnd](HRESULT result, ICoreWebView2Environment* environment) {
        WebViewState& st = state();
        if (st.hwnd != hwnd) return S_OK;
        if (FAILED(result) || !environment) {
            fail(hwnd, "o WebView2 não iniciou: " + hresult_text(result));
            return S_OK;
        }
        environment->AddRef();
        st.environment = environment;
        auto* controller_done = new ControllerDone([hwnd](HRESULT r, ICoreWebView2Controller* controller) {
            if (FAILED(r) || !controller) {
                fail(hwnd, "o WebView2 não criou a página: " + hresult_text(r));
                return S_OK;
            }
            on_controller(hwnd, controller);
            return S_OK;
        });
        const HRESULT started = environment->CreateCoreWebView2Controller(hwnd, controller_done);
        controller_done->Release();
        if (FAILED(started)) fail(hwnd, "o WebView2 não criou a página: " + hresult_text(started));
        return S_OK;
    });
    const HRESULT started = create(nullptr, user_data_folder().c_str(), nullptr, done);
    done->Release();
    if (FAILED(started)) {
        s.hwnd = nullptr;
        return make_error("o WebView2 não iniciou: " + hresult_text(started));
    }
    return {};
}

}  // namespace

void resize(HWND hwnd) {
    WebViewState& s = state();
    if (s.hwnd != hwnd || !s.controller) return;
    RECT bounds;
    GetClientRect(hwnd, &bounds);
    s.controller->put_Bounds(bounds);
}

void parent_moved(HWND hwnd) {
    WebViewState& s = state();
    if (s.hwnd != hwnd || !s.controller) return;
    s.controller->NotifyParentWindowPositionChanged();
}

void set_visible(HWND hwnd, bool visible) {
    WebViewState& s = state();
    if (s.hwnd != hwnd || !s.controller) return;
    s.controller->put_IsVisible(visible ? TRUE : FALSE);
}

void focus(HWND hwnd) {
    WebViewState& s = state();
    if (s.hwnd != hwnd || !s.controller) return;
    s.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

bool tell_page_leaving(HWND hwnd, std::function<void()> done) {
    WebViewState& s = state();
    if (s.hwnd != hwnd || !s.view) return false;
    // The page's calls from that step reach the loop's queue before the script's answer: `done`, queued
    // behind them, follows their handling.
    auto* finished = new ScriptDone([done](HRESULT, LPCWSTR) {
        shell::post(done);
        return S_OK;
    });
    const HRESULT told = s.view->ExecuteScript(L"window.dispatchEvent(new Event('mirevolt-leave'))", finished);
    finished->Release();
    return SUCCEEDED(told);
}

void detach(HWND hwnd) {
    WebViewState& s = state();
    if (s.hwnd != hwnd) return;
    if (s.controller) s.controller->Close();
    ++s.load;  // whatever its page still had coming goes nowhere
    release(s.view);
    release(s.controller);
    release(s.environment);
    s.hwnd = nullptr;
}

void post_json(const std::string& json) {
    WebViewState& s = state();
    if (s.view) s.view->PostWebMessageAsJson(win32::to_wide(json).c_str());
}

}  // namespace mv::platform::webview
