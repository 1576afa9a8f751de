// The executable's resources and the main window's web view as far as Wine goes: Wine has the
// loader DLL but no WebView2 runtime, so the window is refused and the program goes on.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

using namespace mv::platform::shell;

namespace {

std::wstring exe_beside_tests(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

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
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));

    for (const auto& [key, want] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"FileVersion", L"0.1.0"},
             {L"ProductVersion", L"0.1.0"},
             {L"ProductName", L"Mirevolt"},
             {L"FileDescription", L"Mirevolt"},
             {L"CompanyName", L"mirevolt"}}) {
        EXPECT_EQ(version_string(info, key), want) << key;
    }

    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON), nullptr);
    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    const std::string body(text, SizeofResource(module, manifest));
    EXPECT_NE(body.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(body.find("6.0.0.0"), std::string::npos);
    FreeLibrary(module);
}

TEST(WinWebView, WithoutTheRuntimeTheWindowIsRefusedAndTheLoopGoesOn) {
    std::optional<std::string> error;
    bool window_left = true;
    bool still_running = false;
    std::vector<std::string> events;
    Handlers handlers;
    handlers.on_start = [&]() -> mv::Status {
        auto created = create_window(WindowSpec{.label = "main", .url = "index.html", .title = "Mirevolt", .width = 1180, .height = 760});
        if (!created) error = created.error();
        window_left = window_exists("main");
        post([&] { post([&] {
            still_running = true;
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
    EXPECT_EQ(run(std::move(handlers)), 0);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("o WebView2 Runtime não está instalado (", 0), 0u) << *error;
    EXPECT_FALSE(window_left);
    EXPECT_TRUE(still_running);
}
