// The main window's web view against a stand-in controller (Wine has no WebView2 runtime): what it
// turns off and sets before the page loads, where the keyboard goes, what minimising and moving tell it, how page
// calls and their answers travel, and what a failed browser process leads to.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/page_host.h"
#include "platform/shell.h"
#include "platform/win32/utf16.h"
#include "platform/win32/webview.h"
#include "support/test_support.h"
#include "webview_fakes.h"
#include "win32/alert_box.h"

namespace mv {
namespace {

using namespace platform::shell;
using platform::win32::to_utf8;
using platform::win32::to_wide;
using namespace std::chrono_literals;

// Each fake lives in the test's scope: references are not counted, handlers handed in are kept.
#define MV_FAKE_UNKNOWN(...)                                                              \
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }                               \
    ULONG STDMETHODCALLTYPE Release() override { return 1; }                              \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {          \
        for (const IID* iid : {&IID_IUnknown, __VA_ARGS__}) {                             \
            if (IsEqualIID(riid, *iid)) {                                                 \
                *out = this;                                                              \
                return S_OK;                                                              \
            }                                                                             \
        }                                                                                 \
        *out = nullptr;                                                                   \
        return E_NOINTERFACE;                                                             \
    }

// Any nonzero BOOL logs as on, so entries read like "zoom off" whatever nonzero value the host
// passes for TRUE.
std::string on_off(BOOL v) { return v ? "on" : "off"; }

// The string goes out in CoTaskMemAlloc memory because COM callers free out strings with
// CoTaskMemFree. The size counts the terminator: "abc" becomes 4 wide units, 8 bytes, and the copy
// takes size()+1 units from c_str(), so the terminator comes along.
LPWSTR task_copy(const std::string& text) {
    const std::wstring wide = to_wide(text);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
    return out;
}

// Everything the web view asked of the stand-ins, in order.
struct Calls {
    // Entries are short phrases such as "visible off", "handler ProcessFailed" or "navigate " plus
    // a URI, and tests match them exactly.
    std::vector<std::string> list;
    int count(const std::string& call) const { return static_cast<int>(std::count(list.begin(), list.end(), call)); }
    // Position of the first match. A call never made gives list.size(), which lies past every
    // recorded entry, so it compares as later than anything logged.
    std::ptrdiff_t index(const std::string& call) const {
        return std::find(list.begin(), list.end(), call) - list.begin();
    }
};

// Only the five setters below are logged; any other settings call falls through to E_NOTIMPL.
struct FakeSettings final : test::NotImplementedSettings3 {
    // This is the same Calls object the view and controller write to, so entries from all three
    // fakes share one order and a setting can be checked against navigation.
    Calls& calls;
    explicit FakeSettings(Calls& c) : calls(c) {}
    // QueryInterface answers with this object for IUnknown and for all three settings IIDs, so a
    // request for a newer settings interface reaches the same fake; AddRef and Release return
    // fixed counts and never free it.
    MV_FAKE_UNKNOWN(&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
        calls.list.push_back("context menus " + on_off(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
        calls.list.push_back("dev tools " + on_off(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
        calls.list.push_back("zoom " + on_off(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
        calls.list.push_back("browser keys " + on_off(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
        calls.list.push_back("status bar " + on_off(v));
        return S_OK;
    }
};

// Logs navigation, reloads, scripts and handler registrations. It keeps three event handlers and
// the last script completion so the test can fire them, and it collects posted messages apart from
// the call list.
struct FakeView final : test::NotImplementedView {
    Calls& calls;
    FakeSettings settings;
    std::vector<std::string> posted;  // PostWebMessageAsJson, as UTF-8
    // These slots stay null until the host registers the event; the lambdas that fire them run
    // only in steps after adopt_controller.
    ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
    ICoreWebView2ContentLoadingEventHandler* on_loading = nullptr;
    ICoreWebView2ProcessFailedEventHandler* on_failed = nullptr;
    // Every handler the host registered, each holding the one reference taken in keep.
    std::vector<IUnknown*> kept;

    explicit FakeView(Calls& c) : calls(c), settings(c) {}
    // Gives back the references taken in keep, one per registration, when the fake leaves scope
    // after run() has returned.
    ~FakeView() {
        for (IUnknown* h : kept) h->Release();
    }
    // Only IUnknown and ICoreWebView2 are answered; a query for any newer view interface gets
    // E_NOINTERFACE and a null pointer.
    MV_FAKE_UNKNOWN(&IID_ICoreWebView2)

    template <class Handler>
    HRESULT keep(const char* name, Handler* handler, Handler** slot = nullptr) {
        // Each registration takes one reference, is kept for release, goes into its slot when one
        // is given, and is logged as "handler " plus the name; the test counts these entries to
        // see that each event was registered exactly once. A second registration of the same kind
        // would overwrite the slot, while both would stay in kept.
        handler->AddRef();
        kept.push_back(handler);
        if (slot) *slot = handler;
        calls.list.push_back(std::string("handler ") + name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = &settings;
        return S_OK;
    }
    // The filter is accepted but not logged, so tests check the handler registration, not which
    // URIs are filtered.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken*) override {
        return keep("WebResourceRequested", h);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken*) override {
        return keep("NavigationStarting", h);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken*) override {
        return keep("NewWindowRequested", h);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken*) override {
        return keep("WebMessageReceived", h, &on_message);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                                 EventRegistrationToken*) override {
        return keep("ContentLoading", h, &on_loading);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken*) override {
        return keep("ProcessFailed", h, &on_failed);
    }
    // The URI is logged in UTF-8, so tests compare it against kOrigin plus the page path, fragment
    // included.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        calls.list.push_back("navigate " + to_utf8(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        calls.list.push_back("reload");
        return S_OK;
    }
    // Posted messages go to posted, not to calls, so their order against other calls is not
    // checked.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.push_back(to_utf8(json));
        return S_OK;
    }
    // A script run in the page; its answer is given by the test (`script_done`).
    ICoreWebView2ExecuteScriptCompletedHandler* script_done = nullptr;
    // Logs the script text, then keeps its completion handler in script_done. Only the latest
    // script's handler sits in the slot, and no answer comes until the test invokes it.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) override {
        calls.list.push_back("script " + to_utf8(script));
        return keep("ExecuteScript", h, &script_done);
    }
};

// Owns the view, which owns the settings, so one FakeController is a whole web view for the host
// and a test hands over only its address.
struct FakeController final : test::NotImplementedController2 {
    Calls& calls;
    FakeView view;
    std::optional<COREWEBVIEW2_COLOR> background;

    explicit FakeController(Calls& c) : calls(c), view(c) {}
    MV_FAKE_UNKNOWN(&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2)
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        *out = &view;
        return S_OK;
    }
    // Accepted without a log entry, so resizes add nothing to the call list.
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        calls.list.push_back("visible " + on_off(v));
        return S_OK;
    }
    // Logged as plain "focus" whatever the reason, so the test counts focus moves only.
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        calls.list.push_back("focus");
        return S_OK;
    }
    // The color is both stored and logged: the stored value lets the test check its channels, and
    // the entry lets it check that the color came before navigation.
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        background = color;
        calls.list.push_back("background");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        calls.list.push_back("close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        calls.list.push_back("parent moved");
        return S_OK;
    }
};

// Each getter returns a fresh CoTaskMem copy of the UTF-8 text given at construction, so the host
// may free every string it reads.
struct FakeMessage final : test::NotImplementedWebMessageReceivedEventArgs {
    std::string source, json;
    FakeMessage(std::string s, std::string j) : source(std::move(s)), json(std::move(j)) {}
    MV_FAKE_UNKNOWN(&IID_ICoreWebView2WebMessageReceivedEventArgs)
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = task_copy(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        *out = task_copy(json);
        return S_OK;
    }
};

struct FakeFailure final : test::NotImplementedProcessFailedEventArgs {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    explicit FakeFailure(COREWEBVIEW2_PROCESS_FAILED_KIND k) : kind(k) {}
    MV_FAKE_UNKNOWN(&IID_ICoreWebView2ProcessFailedEventArgs)
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        *out = kind;
        return S_OK;
    }
};

// The page's calls as the program's dispatcher sees them; a reply can be kept to answer later.
struct PageCalls {
    std::vector<std::string> names;
    // Replies held back to answer in a later step. They are keyed by call name, so a second "slow"
    // would replace the first.
    std::map<std::string, platform::page_host::Reply> kept;
    // True only while the test is inside the message handler's Invoke. ran_inside_handler latches
    // if the dispatcher ever ran during that time, which would mean a call was served before the
    // handler returned.
    bool inside_handler = false;
    bool ran_inside_handler = false;
};

// The origin the page is expected at: navigation is checked against it, and the fake messages name
// it as their source.
const std::string kOrigin = "https://mirevolt.localhost";

// Runs the steps one after another on the loop's thread, each once what the one before posted has run.
void run_steps(std::vector<std::function<void()>> steps, std::size_t at = 0) {
    // Once every step has run, request_exit(0) ends the loop, and run() returns 0.
    if (at == steps.size()) {
        request_exit(0);
        return;
    }
    steps[at]();
    // There are two hops before the next step. With posts run first in, first out, if a step posts
    // X and X posts Y, the order is X, first hop, Y, second hop, next step, so work up to two
    // posts deep has settled.
    post([steps = std::move(steps), at]() mutable {
        post([steps = std::move(steps), at]() mutable { run_steps(std::move(steps), at + 1); });
    });
}

TEST(WinWebViewHost, SettingsHandlersFocusVisibilityAnswersAndFailures) {
    test::ScopedAppEnv env;
    Calls calls;
    FakeController controller(calls);
    FakeView& view = controller.view;
    PageCalls page;

    platform::page_host::Services services;
    // Stands in for the program's dispatcher: a "slow" call has its reply kept for a later step,
    // and any other call is answered at once with ok and the raw data 42.
    services.call = [&page](const std::string& name, const std::string&, platform::page_host::Reply reply) {
        page.names.push_back(name);
        page.ran_inside_handler = page.ran_inside_handler || page.inside_handler;
        if (name == "slow") {
            page.kept[name] = std::move(reply);
        } else {
            reply(true, "42");
        }
    };
    // The services are handed over before run, so messages delivered in the steps reach this
    // dispatcher.
    ASSERT_TRUE(platform::page_host::start(services).ok());

    HWND hwnd = nullptr;
    // Delivers a page call through the registered handler. For example, message(2, "slow") sends
    // {"id":2,"load":"doc-1","cmd":"slow","args":"{}"} from kOrigin's index page, with
    // inside_handler set for the length of the Invoke.
    auto message = [&](int id, const std::string& cmd) {
        FakeMessage args(kOrigin + "/index.html",
                         R"({"id":)" + std::to_string(id) + R"(,"load":"doc-1","cmd":")" + cmd + R"(","args":"{}"})");
        page.inside_handler = true;
        view.on_message->Invoke(&view, &args);
        page.inside_handler = false;
    };
    // A new document in the page, fired with null event arguments, so the host's handler must not
    // read them.
    auto new_document = [&] { view.on_loading->Invoke(&view, nullptr); };
    auto fail = [&](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        FakeFailure args(kind);
        view.on_failed->Invoke(&view, &args);
    };
    // Counts posted answers whose text starts with that id; the comma after the number keeps id 2
    // from matching 20 or 21.
    auto posted_with_id = [&](int id) {
        return std::count_if(view.posted.begin(), view.posted.end(), [&](const std::string& m) {
            return m.rfind(R"({"id":)" + std::to_string(id) + ",", 0) == 0;
        });
    };

    Handlers handlers;
    handlers.on_run_event = [](RunEvent& e) {
        if (e.kind == RunEventKind::exit_requested && !e.exit_code) e.prevent_exit = true;
    };
    handlers.on_start = [&]() -> Status {
        // Made without a web view of its own so the fake controller can be adopted in its place.
        WindowSpec spec{.label = "main", .url = "index.html", .title = "Mirevolt", .width = 800, .height = 600};
        spec.web_view = false;
        if (auto made = create_window(spec); !made) return made;
        // Found by window class, which assumes the window just made is the only one of that class.
        hwnd = FindWindowW(L"MirevoltWindow", nullptr);
        platform::webview::adopt_controller(hwnd, "index.html", &controller, nullptr);
        run_steps({
            [&] {
                // Before the page loads: browser defaults off, the page's background, the keyboard in the page.
                for (const char* off :
                     {"context menus off", "dev tools off", "zoom off", "browser keys off", "status bar off"}) {
                    // Each of the five defaults must be logged before the navigation to the index
                    // page.
                    EXPECT_LT(calls.index(off), calls.index("navigate " + kOrigin + "/index.html")) << off;
                }
                ASSERT_TRUE(controller.background.has_value());
                // The color is fully opaque, and the three channels must match the page's
                // background exactly.
                EXPECT_EQ(controller.background->A, 255);
                EXPECT_EQ(controller.background->R, 0x08);
                EXPECT_EQ(controller.background->G, 0x0a);
                EXPECT_EQ(controller.background->B, 0x12);
                EXPECT_LT(calls.index("background"), calls.index("navigate " + kOrigin + "/index.html"));
                // Adoption moves focus into the page exactly once.
                EXPECT_EQ(calls.count("focus"), 1);
                for (const char* h : {"WebMessageReceived", "ContentLoading", "ProcessFailed", "NavigationStarting",
                                      "NewWindowRequested", "WebResourceRequested"}) {
                    EXPECT_EQ(calls.count(std::string("handler ") + h), 1) << h;
                }
                // Minimised, the page is hidden to itself; back, it is shown; the window's focus goes into it.
                ShowWindow(hwnd, SW_MINIMIZE);
                // Nothing may be logged after the visibility change, since only the last entry is
                // checked.
                EXPECT_EQ(calls.list.back(), "visible off");
                ShowWindow(hwnd, SW_RESTORE);
                EXPECT_GE(calls.count("visible on"), 1);
                const int focused = calls.count("focus");
                // WM_SETFOCUS is sent directly, so the check does not depend on the window getting
                // real focus under the test runner.
                SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
                EXPECT_EQ(calls.count("focus"), focused + 1);
                // Moved, the web view is told where its window now is: its dropdowns open there, not where
                // the window used to be.
                const int moved = calls.count("parent moved");
                RECT at{};
                GetWindowRect(hwnd, &at);
                // Moved by 120 and 80 pixels with SWP_NOSIZE, so only the position changes and any
                // new "parent moved" entry comes from the move.
                SetWindowPos(hwnd, nullptr, at.left + 120, at.top + 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
                EXPECT_GT(calls.count("parent moved"), moved);

                new_document();
                // Sent with load id doc-1, right after the new document, so the call belongs to
                // the current page.
                message(1, "get_runtime");
                EXPECT_TRUE(page.names.empty()) << "the call waits until the handler has returned";
            },
            [&] {
                EXPECT_EQ(page.names, std::vector<std::string>{"get_runtime"});
                EXPECT_FALSE(page.ran_inside_handler);
                // The reply echoes id and load, and the dispatcher's "42" goes in as raw JSON, not
                // as a quoted string.
                EXPECT_EQ(view.posted, std::vector<std::string>{R"({"id":1,"load":"doc-1","ok":true,"data":42})"});
                // One call still running across a reload, one asked just before it.
                message(2, "slow");
            },
            [&] {
                // Asked and then overtaken by a new document in the same step, before the
                // dispatcher could run it.
                message(3, "get_settings");
                new_document();
            },
            [&] {
                EXPECT_EQ(page.names, (std::vector<std::string>{"get_runtime", "slow"}))
                    << "a call whose page went away is not run";
                // Answers the slow call only now, after its page was replaced.
                page.kept["slow"](true, "1");
            },
            [&] {
                EXPECT_EQ(posted_with_id(2), 0) << "an answer for the page before the reload is dropped";
                EXPECT_EQ(posted_with_id(3), 0);
                // Three failures but two reloads: the render process exiting and hanging each
                // reload the page, while the GPU process exiting is expected not to.
                fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
                fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
                fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
            },
            [&] {
                EXPECT_EQ(calls.count("reload"), 2) << "a crashed or hung page is loaded again";
                EXPECT_TRUE(window_exists("main"));
            },
        });
        return {};
    };
    EXPECT_EQ(run(std::move(handlers)), 0);
}

// Closed to the tray, the window takes its web view with it: the page is first told it goes away, as on a
// reload, so that it stores what waits for its save; the window is hidden at once and goes, its web view
// closed, once the page has run that step and the calls it made are handled.
TEST(WinWebViewHost, AWindowClosedToTheTrayLetsItsPageStoreWhatItHoldsFirst) {
    test::ScopedAppEnv env;
    Calls calls;
    FakeController controller(calls);
    FakeView& view = controller.view;
    std::vector<std::string> names;
    platform::page_host::Services services;
    // Records each call and whether the window still existed when it ran, then answers with null.
    services.call = [&](const std::string& name, const std::string&, platform::page_host::Reply reply) {
        names.push_back(name);
        names.push_back(window_exists("main") ? "window there" : "window gone");
        reply(true, "null");
    };
    ASSERT_TRUE(platform::page_host::start(services).ok());

    HWND hwnd = nullptr;
    Handlers handlers;
    handlers.on_run_event = [](RunEvent& e) {
        if (e.kind == RunEventKind::exit_requested && !e.exit_code) e.prevent_exit = true;
    };
    handlers.on_start = [&]() -> Status {
        WindowSpec spec{.label = "main", .url = "index.html", .title = "Mirevolt", .width = 800, .height = 600};
        spec.web_view = false;
        if (auto made = create_window(spec); !made) return made;
        hwnd = FindWindowW(L"MirevoltWindow", nullptr);
        platform::webview::adopt_controller(hwnd, "index.html", &controller, nullptr);
        run_steps({
            [&] {
                // A loaded document comes first, so there is a page to tell that it is leaving.
                view.on_loading->Invoke(&view, nullptr);
                request_close("main");
            },
            [&] {
                EXPECT_EQ(calls.count("script window.dispatchEvent(new Event('mirevolt-leave'))"), 1);
                EXPECT_TRUE(window_exists("main")) << "the page has not answered yet";
                EXPECT_FALSE(IsWindowVisible(hwnd)) << "yet the window is gone from the screen";
                EXPECT_EQ(calls.count("close"), 0);
                // The page's step: the pending Mixer move goes out, then the script answers.
                FakeMessage move(kOrigin + "/index.html",
                                 R"({"id":7,"load":"doc-1","cmd":"mixer_update","args":"{\"persist\":true}"})");
                view.on_message->Invoke(&view, &move);
                ASSERT_NE(view.script_done, nullptr);
                // Answers the leave script with S_OK and a JSON null result, which lets the close
                // go on.
                view.script_done->Invoke(S_OK, L"null");
            },
            [&] {},
            [&] {
                // mixer_update ran while the window still existed, so the page's step was served
                // before the window went.
                EXPECT_EQ(names, (std::vector<std::string>{"mixer_update", "window there"}));
                EXPECT_FALSE(window_exists("main"));
                EXPECT_EQ(calls.count("close"), 1) << "the web view is closed after the page's step";
            },
        });
        return {};
    };
    EXPECT_EQ(run(std::move(handlers)), 0);
}

// The browser process of WebView2 ends (a crash, an update, the user ending it): every object of that web
// view is dead. The window keeps its place and gets a new web view on the same page once; when that one's
// browser process ends too, the window goes and the person is told why, with a message box that needs no
// notification, instead of a window that vanishes with only a log line.
TEST(WinWebViewHost, AnEndedBrowserProcessGetsTheWindowANewWebViewOnceThenThePersonIsTold) {
    test::ScopedAppEnv env;
    Calls first_calls, second_calls;
    FakeController first(first_calls), second(second_calls);
    std::vector<FakeController*> controllers{&first, &second};
    std::size_t made = 0;
    // Replaces controller creation: the first request gets first, the second gets second, and any
    // later one gets null, while made counts every request. The answer is posted, so the window
    // gets its controller on a later loop turn, not inside the request.
    platform::webview::controller_maker() = [&](HWND, std::function<void(ICoreWebView2Controller*)> done) -> Status {
        FakeController* next = made < controllers.size() ? controllers[made] : nullptr;
        ++made;
        post([next, done] { done(next); });  // WebView2 answers later, on the main thread
        return {};
    };
    // Resets the maker to null however the test body ends, so later tests do not reach these
    // fakes.
    struct Restore {
        ~Restore() { platform::webview::controller_maker() = nullptr; }
    } restore;
    auto browser_exits = [](FakeController& c) {
        FakeFailure args(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        c.view.on_failed->Invoke(&c.view, &args);
    };

    HWND hwnd = nullptr;
    Handlers handlers;
    handlers.on_run_event = [](RunEvent& e) {
        if (e.kind == RunEventKind::exit_requested && !e.exit_code) e.prevent_exit = true;
    };
    handlers.on_start = [&]() -> Status {
        // web_view is left at its default, so the window asks controller_maker for a controller;
        // the #mixer fragment is what the second controller must navigate to again.
        WindowSpec spec{.label = "main", .url = "index.html#mixer", .title = "Mirevolt", .width = 800, .height = 600};
        if (auto opened = create_window(spec); !opened) return opened;
        hwnd = FindWindowW(L"MirevoltWindow", nullptr);
        run_steps({
            [] {},
            [&] {
                ASSERT_NE(first.view.on_failed, nullptr) << "the first web view was made";
                browser_exits(first);
                EXPECT_EQ(made, 1u) << "made again after the event has returned";
            },
            [&] {},
            [&] {
                EXPECT_EQ(made, 2u);
                EXPECT_EQ(first_calls.count("close"), 1) << "the dead web view is closed";
                EXPECT_EQ(second_calls.count("navigate " + kOrigin + "/index.html#mixer"), 1) << "on the same page";
                EXPECT_EQ(FindWindowW(L"MirevoltWindow", nullptr), hwnd) << "in the same window";
                EXPECT_TRUE(IsWindowVisible(hwnd));
                // The log line is matched from its closing bracket on, so whatever the log writes
                // before it does not matter.
                EXPECT_TRUE(test::log_has("] p\xC3\xA1gina refeita: o processo do WebView2 terminou\n"));
                browser_exits(second);
            },
            [&] {},
            [&] {
                // No third request: a second browser exit in the same window ends the window
                // instead of remaking the web view.
                EXPECT_EQ(made, 2u) << "once per window";
                EXPECT_FALSE(window_exists("main"));
                EXPECT_TRUE(test::log_has("] falha ao abrir janela: o processo do WebView2 terminou de novo\n"));
            },
        });
        return {};
    };
    EXPECT_EQ(run(std::move(handlers)), 0);

    std::vector<HWND> boxes;
    // The box is looked for after run has returned, polling for up to 10 seconds for one belonging
    // to this process.
    ASSERT_TRUE(test::wait_until([&] { return !(boxes = test::alert_boxes_of(GetCurrentProcessId())).empty(); }, 10s));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(test::alert_text(boxes[0]).find("WebView2 parou de funcionar"), std::string::npos)
        << test::alert_text(boxes[0]);
    // Dismissed so the process leaves no box behind; the last wait confirms it has closed.
    test::press_ok(boxes[0]);
    EXPECT_TRUE(test::wait_until([] { return test::alert_boxes_of(GetCurrentProcessId()).empty(); }, 10s));
}

}  // namespace
}  // namespace mv
