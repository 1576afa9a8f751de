// The executable's resources and the main window's web view as far as Wine goes: Wine has the
// loader DLL but no WebView2 runtime, so the window is refused and the program goes on.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <regex>
#include <tuple>
#include <string>
#include <vector>

#include "app.h"
#include "clips/clips.h"
#include "interface/interface.h"
#include "platform/fs.h"
#include "platform/page_host.h"
#include "platform/shell.h"
#include "platform/win32/webview.h"
#include "support/test_support.h"

using namespace mv::platform::shell;

namespace {

// Takes the running test executable's own path, keeps everything up to and including the last
// slash or backslash, and appends name. If the path has no separator, find_last_of gives npos,
// npos + 1 wraps to 0, and the result is the bare name.
std::wstring exe_beside_tests(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// Reads one entry from the version resource's string table under the fixed language block in the
// query. On a failed lookup it returns an empty string. The length is taken as counting the
// terminating NUL, so one character is dropped, and a length of zero also gives an empty string.
std::wstring version_string(const std::vector<char>& info, const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT len = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &len) || !value) return L"";
    return std::wstring(value, len > 0 ? len - 1 : 0);
}

}  // namespace

TEST(WinResources, ProgramCarriesVersionIconAndManifest) {
    const std::wstring exe = exe_beside_tests(L"mirevolt.exe");
    DWORD ignored = 0;
    // A size of zero means the file is absent or has no version resource, and the assertion stops
    // the test there.
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // MAKELONG puts its first argument in the low word, so the high word (major) is 0 and the low
    // word (minor) is 1.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));

    // The key is streamed into each expectation, so a failing entry names itself.
    for (const auto& [key, want] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"FileVersion", L"0.1.0"},
             {L"ProductVersion", L"0.1.0"},
             {L"ProductName", L"Mirevolt"},
             {L"FileDescription", L"Mirevolt"},
             {L"CompanyName", L"mirevolt"}}) {
        EXPECT_EQ(version_string(info, key), want) << key;
    }

    // Loaded only as data and resources, so none of the executable's code runs and its imports are
    // not resolved.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON), nullptr);
    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    // The resource text is not NUL-terminated, so the string's length comes from SizeofResource.
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    const std::string body(text, SizeofResource(module, manifest));
    EXPECT_NE(body.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(body.find("6.0.0.0"), std::string::npos);
    // Sharp on scaled screens: per-monitor awareness, v2 first, for every Windows that reads either element.
    EXPECT_NE(body.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
                        "PerMonitor</dpiAwareness>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"),
              std::string::npos)
        << body;
    // The module handle is only needed for the resource reads above.
    FreeLibrary(module);

    // What the system's loader reads from it: the activation context made from the executable's manifest.
    ACTCTXW actctx{};
    // This is the same manifest resource 1 checked as text above, now parsed by the system. A
    // manifest it rejects makes CreateActCtxW return INVALID_HANDLE_VALUE.
    actctx.cbSize = sizeof actctx;
    actctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    actctx.lpSource = exe.c_str();
    actctx.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&actctx);
    ASSERT_NE(context, INVALID_HANDLE_VALUE);
    // The null namespace leaves QueryActCtxSettingsW on its default namespace, the one the
    // manifest gives dpiAware.
    for (const auto& [space, name, want] : std::vector<std::tuple<const wchar_t*, const wchar_t*, std::wstring>>{
             {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2, PerMonitor"},
             {nullptr, L"dpiAware", L"true/pm"}}) {
        // The zeroed buffer stays a valid empty string if the query writes nothing.
        wchar_t value[64] = {};
        SIZE_T written = 0;
        EXPECT_TRUE(QueryActCtxSettingsW(0, context, space, name, value, std::size(value), &written)) << name;
        EXPECT_EQ(std::wstring(value), want) << name;
    }
    ReleaseActCtx(context);
}

TEST(WinWebView, WithoutTheRuntimeTheWindowIsRefusedAndTheLoopGoesOn) {
    std::optional<std::string> error;
    bool window_left = true;
    bool still_running = false;
    std::vector<std::string> events;
    Handlers handlers;
    handlers.on_start = [&]() -> mv::Status {
        // Expected to fail here, with the error kept for the checks after run returns.
        auto created = create_window(WindowSpec{.label = "main", .url = "index.html", .title = "Mirevolt", .width = 1180, .height = 760});
        if (!created) error = created.error();
        window_left = window_exists("main");
        // Two nested posts push the exit at least two loop turns past on_start. still_running
        // therefore shows the loop kept dispatching after the refused window.
        post([&] { post([&] {
            still_running = true;
            // With an explicit code the exit passes the handler below. Only an exit requested
            // without a code is held back.
            request_exit(0);
        }); });
        return {};
    };
    handlers.on_run_event = [&](RunEvent& e) {
        if (e.kind == RunEventKind::exit_requested && !e.exit_code) {
            events.push_back("no code");
            e.prevent_exit = true;  // as the program does: it stays in the tray
        }
    };
    // run returns the code given to request_exit.
    EXPECT_EQ(run(std::move(handlers)), 0);
    ASSERT_TRUE(error.has_value());
    // The code with the system's text for it, as every HRESULT in the log, not the bare number.
    EXPECT_TRUE(std::regex_match(*error, std::regex("o WebView2 Runtime não está instalado: [^(]*[^ (][^(]* \\(0x[0-9A-F]{8}\\)")))
        << *error;
    EXPECT_EQ(web_view_missing(), WebViewMissing::runtime) << "the loader is beside the program; the runtime is not";
    EXPECT_FALSE(window_left);
    EXPECT_TRUE(still_running);
}

namespace {

// Keeps letters, digits, '-', '_' and '.', and writes every other byte as '%' plus two uppercase
// hex digits. For example, "C:\" becomes "C%3A%5C".
std::string url_encoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool has_header(const mv::platform::webview::Response& r, const std::string& line) {
    // Appending CRLF anchors the end of the line, so "Content-Type: video/mp4" does not match a
    // longer value.
    return r.headers.find(line + "\r\n") != std::string::npos;
}

}  // namespace

// What the web view answers, away from WebView2 itself: the embedded page under the app's origin
// and clip files with ranges and CORS, only inside the clips folder.
TEST(WinWebView, AnswersThePageAndClipFilesOnlyInsideTheClipsFolder) {
    using mv::platform::webview::respond;
    mv::test::TempDir dir;
    const std::string clips = dir.file("clips");
    ASSERT_TRUE(mv::platform::create_dirs(clips + "\\Jogo").ok());
    ASSERT_TRUE(mv::platform::create_dirs(dir.file("clips2")).ok());
    const std::string clip = clips + "\\Jogo\\Partida 1.mp4";
    std::string bytes;
    // Bytes cycle through 0..250, so a range shifted by even one byte compares unequal.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i % 251);
    auto write = [](const std::string& path, const std::string& content) {
        auto f = mv::platform::WriteFile::create(path);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->write_all(content).ok());
        ASSERT_TRUE(f->close().ok());
    };
    write(clip, bytes);
    // clips2 starts with the same text as clips, so a plain string-prefix test would wrongly let
    // it through.
    write(dir.file("clips2") + "\\a.mp4", "x");
    write(dir.file("secret.txt"), "x");

    // Created with new and never deleted, so the App outlives this test and the page host started
    // from it.
    static mv::App& app = *new mv::App;
    // Limits file answers to the clips folder.
    mv::update_asset_scope(app, clips);
    ASSERT_TRUE(mv::platform::page_host::start(mv::page_services(app)).ok());
    const std::string origin = "https://mirevolt.localhost";

    auto page = respond(origin + "/index.html", "");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(has_header(page, "Content-Type: text/html; charset=utf-8"));
    EXPECT_NE(page.bytes.find("<title>Mirevolt</title>"), std::string::npos);
    // The bare root answers with the same page as /index.html.
    EXPECT_EQ(respond(origin + "/", "").bytes, page.bytes);
    EXPECT_EQ(respond(origin + "/assets/none.js", "").status, 404);
    // A URL outside the app's origin gets 404 even for a path that exists there.
    EXPECT_EQ(respond("https://example.com/index.html", "").status, 404);

    const std::string file_url = origin + "/file?path=" + url_encoded(clip);
    auto whole = respond(file_url, "");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.bytes, bytes);
    EXPECT_TRUE(has_header(whole, "Access-Control-Allow-Origin: *"));
    EXPECT_TRUE(has_header(whole, "Content-Type: video/mp4"));

    struct RangeCase {
        const char* header;
        int status;
        std::size_t from, to;
    } ranges[] = {
        {"bytes=100-199", 206, 100, 199},
        {"bytes=4990-", 206, 4990, 4999},
        {"bytes=-10", 206, 4990, 4999},
    };
    // An open end is clamped to the last byte, 4999. The suffix form -10 means the final ten
    // bytes, 4990..4999.
    for (const auto& c : ranges) {
        auto part = respond(file_url, c.header);
        EXPECT_EQ(part.status, c.status) << c.header;
        EXPECT_EQ(part.bytes, bytes.substr(c.from, c.to - c.from + 1)) << c.header;
        EXPECT_TRUE(has_header(part, "Content-Range: bytes " + std::to_string(c.from) + "-" + std::to_string(c.to) + "/5000"))
            << part.headers;
        EXPECT_TRUE(has_header(part, "Access-Control-Allow-Origin: *"));
    }
    // The start equals the file size, so there is no byte to send and the answer is 416.
    EXPECT_EQ(respond(file_url, "bytes=5000-").status, 416);
    // Not a valid byte range, or several ranges: ignored, and the whole file answered.
    for (const char* header : {"bytes=5-2", "bytes=abc", "items=0-1", "bytes=0-9,20-29", "bytes=5000-,6000-"}) {
        auto ignored = respond(file_url, header);
        EXPECT_EQ(ignored.status, 200) << header;
        EXPECT_EQ(ignored.bytes, bytes) << header;
        EXPECT_EQ(ignored.headers.find("Content-Range"), std::string::npos) << header;
    }
    // The system would read the path only up to the NUL and open the clip.
    auto cut = respond(file_url + "%00.html", "");
    EXPECT_EQ(cut.status, 400);
    EXPECT_TRUE(cut.bytes.empty());

    // The cases are a sibling folder sharing the prefix, a .. escape, a file outside, the folder
    // itself, a missing file inside, and an empty path. Each gets 403, including the missing file.
    for (const std::string& outside : {dir.file("clips2") + "\\a.mp4", clips + "\\..\\secret.txt",
                                       dir.file("secret.txt"), clips, clips + "\\missing.mp4", std::string()}) {
        auto refused = respond(origin + "/file?path=" + url_encoded(outside), "");
        EXPECT_EQ(refused.status, 403) << outside;
        EXPECT_TRUE(refused.bytes.empty()) << outside;
    }
}
