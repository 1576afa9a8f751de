// Provides: global hotkeys with RegisterHotKey (MOD_NOREPEAT) on a message-only window of the event loop's thread,
// whatever thread asks. Leaves out: key releases, which Windows does not report for hotkeys, and the keypad's
// Enter, refused because its hotkey would be the main Enter key's too.
#include "platform/hotkeys.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/fs.h"
#include "platform/win32/loop_call.h"

namespace mv::platform::hotkeys {

namespace {

const wchar_t kHotkeyClass[] = L"MirevoltHotkeys";

UINT virtual_key(const std::string& key) {
    static const std::map<std::string, UINT> kKeys = {
        {"Backquote", VK_OEM_3},        {"Backslash", VK_OEM_5},
        {"BracketLeft", VK_OEM_4},      {"BracketRight", VK_OEM_6},
        {"Comma", VK_OEM_COMMA},        {"Equal", VK_OEM_PLUS},
        {"Minus", VK_OEM_MINUS},        {"Period", VK_OEM_PERIOD},
        {"Quote", VK_OEM_7},            {"Semicolon", VK_OEM_1},
        {"Slash", VK_OEM_2},            {"Backspace", VK_BACK},
        {"CapsLock", VK_CAPITAL},       {"Enter", VK_RETURN},
        {"Space", VK_SPACE},            {"Tab", VK_TAB},
        {"Delete", VK_DELETE},          {"End", VK_END},
        {"Home", VK_HOME},              {"Insert", VK_INSERT},
        {"PageDown", VK_NEXT},          {"PageUp", VK_PRIOR},
        {"ArrowUp", VK_UP},             {"ArrowDown", VK_DOWN},
        {"ArrowLeft", VK_LEFT},         {"ArrowRight", VK_RIGHT},
        {"Escape", VK_ESCAPE},          {"PrintScreen", VK_SNAPSHOT},
        {"ScrollLock", VK_SCROLL},      {"Pause", VK_PAUSE},
        {"NumLock", VK_NUMLOCK},        {"NumpadAdd", VK_ADD},
        {"NumpadDecimal", VK_DECIMAL},  {"NumpadDivide", VK_DIVIDE},
        {"NumpadEqual", VK_OEM_NEC_EQUAL},
        {"NumpadMultiply", VK_MULTIPLY}, {"NumpadSubtract", VK_SUBTRACT},
        {"AudioVolumeUp", VK_VOLUME_UP}, {"AudioVolumeDown", VK_VOLUME_DOWN},
        {"AudioVolumeMute", VK_VOLUME_MUTE}, {"MediaPlay", VK_MEDIA_PLAY_PAUSE},
        {"MediaPause", VK_MEDIA_PLAY_PAUSE}, {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
        {"MediaStop", VK_MEDIA_STOP},   {"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
        {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
    };
    if (auto it = kKeys.find(key); it != kKeys.end()) return it->second;
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) {
        return static_cast<UINT>(key[0]);
    }
    if (key.rfind("Numpad", 0) == 0 && key.size() == 7) return VK_NUMPAD0 + static_cast<UINT>(key[6] - '0');
    if (key.size() >= 2 && key[0] == 'F') return VK_F1 + static_cast<UINT>(std::stoi(key.substr(1)) - 1);
    return 0;
}

UINT win_modifiers(std::uint8_t m) {
    UINT mods = MOD_NOREPEAT;
    if (m & kAlt) mods |= MOD_ALT;
    if (m & kCtrl) mods |= MOD_CONTROL;
    if (m & kShift) mods |= MOD_SHIFT;
    if (m & kSuper) mods |= MOD_WIN;
    return mods;
}

struct HotkeyBackend {
    std::mutex mutex;  // guards `handlers`, read by the window procedure
    std::map<int, Handler> handlers;
    // Loop thread only.
    HWND window = nullptr;
    int next_id = 1;
};

HotkeyBackend& backend() {
    static HotkeyBackend& b = *new HotkeyBackend;  // outlives the loop's last message
    return b;
}

LRESULT CALLBACK hotkey_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_HOTKEY) {
        Handler handler;
        {
            std::lock_guard lock(backend().mutex);
            auto it = backend().handlers.find(static_cast<int>(wparam));
            if (it != backend().handlers.end()) handler = it->second;
        }
        if (handler) handler(true);
        return 0;
    }
    // Wine at times makes this message-only window an ordinary hidden one, which taskkill without /F asks to
    // close; the hotkeys registered to it would go with it.
    if (msg == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The window that receives WM_HOTKEY; made on the loop's thread at the first registration.
HWND hotkey_window() {
    HotkeyBackend& b = backend();
    if (b.window && IsWindow(b.window)) return b.window;
    static const bool registered = win32::register_plain_class(kHotkeyClass, hotkey_proc);
    if (!registered) return nullptr;
    b.window = CreateWindowExW(0, kHotkeyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                               nullptr);
    return b.window;
}

class Win32Service final : public Service {
public:
    Status unregister_all() override {
        return win32::call_on_loop([]() -> Status {
            HotkeyBackend& b = backend();
            std::map<int, Handler> gone;
            {
                std::lock_guard lock(b.mutex);
                gone.swap(b.handlers);
            }
            for (const auto& [id, handler] : gone) UnregisterHotKey(b.window, id);
            return {};
        });
    }

    Status register_hotkey(const Hotkey& hotkey, Handler handler) override {
        // The keypad's Enter sends the same virtual key as the main one and RegisterHotKey cannot tell
        // them apart: registering it would take Enter away from every other program.
        if (hotkey.key == "NumpadEnter") {
            return make_error("o Windows não separa o Enter do teclado numérico do Enter principal");
        }
        const UINT vk = virtual_key(hotkey.key);
        if (vk == 0) return make_error("Unknown key " + hotkey.key);
        return win32::call_on_loop([modifiers = hotkey.modifiers, vk, handler = std::move(handler)]() -> Status {
            HotkeyBackend& b = backend();
            HWND window = hotkey_window();
            if (!window) return make_error(os_error_text(last_os_error()));
            const int id = b.next_id++;
            if (!RegisterHotKey(window, id, win_modifiers(modifiers), vk)) {
                return make_error(os_error_text(last_os_error()));
            }
            std::lock_guard lock(b.mutex);
            b.handlers.emplace(id, handler);
            return {};
        });
    }
};

}  // namespace

std::shared_ptr<Service> system_service() {
    static std::shared_ptr<Service> service = std::make_shared<Win32Service>();
    return service;
}

}  // namespace mv::platform::hotkeys
