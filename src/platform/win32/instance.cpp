// Provides: one instance per logon session (a named mutex, owned by the first start's main thread for the
// life of the process); a second start's arguments sent by WM_COPYDATA; a start made while the first is
// exiting is refused there and waits for its end, telling the person so in a box, and offering itself again
// at every step: the mutex goes to one waiting start when that process ends, and the others hand over to that
// one once it answers. The exiting program answers each step with how far its exit has got, from a figure a
// thread of its own keeps up to date, and how long ago that figure was read, so the wait lasts as long as that exit
// moves on; an answer too late to tell, or a figure older than the still limit, is progress unknown, and the same
// reading told again is no standing still. Every other wait is bounded: a holder that stops answering, whose
// exit stands still for minutes, or that neither takes the start nor ends in time makes it a start that cannot run.
// Leaves out: data_dir, which only the Linux backend needs for its lock file.
#include "platform/instance.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/exit_wait.h"
#include "platform/shell.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t kMutexName[] = L"Local\\Mirevolt-instance";
const wchar_t kWindowClass[] = L"MirevoltInstanceWindow";
// Owned by the one start whose waiting box is up: a double click during an exit shows it once, and once the person
// has closed it the next start shows it again.
const wchar_t kNoticeName[] = L"Local\\Mirevolt-waiting-notice";
// Tells our message apart from any other WM_COPYDATA that may reach the window.
constexpr ULONG_PTR kCopyDataTag = 0x4D560001;
// Asked of a program that refused a start while exiting: how far its exit has got, or kProgressUnknown. The answer
// carries the figure in its low 40 bits and, above them, how many milliseconds ago it was read.
constexpr UINT kExitProgressAsked = WM_APP + 1;
constexpr std::uint64_t kProgressUnknown = ~std::uint64_t{0};
constexpr int kFigureBits = 40;
constexpr std::uint64_t kFigureMask = (std::uint64_t{1} << kFigureBits) - 1;
constexpr std::uint64_t kMaxAnsweredAgeMs = (std::uint64_t{1} << (64 - kFigureBits)) - 2;
// The first instance's answers to a hand-over.
constexpr LRESULT kTaken = TRUE;
constexpr LRESULT kRefusedWhileExiting = 0x4D56;
// How long a second start keeps trying a first instance that does not answer: one that is still starting, or
// busy for a moment. A holder without the window has had it for long by then unless it is not this program, or
// it is hung; one that refuses this start access to the guard can only be handed over to.
constexpr auto kUnansweredLimit = std::chrono::seconds(30);
constexpr auto kNoWindowLimit = std::chrono::seconds(10);
constexpr auto kNoAccessLimit = std::chrono::seconds(5);
// An exit that waits for a long recording's assembly may take minutes, and is waited for while it moves on; one
// whose work stands still this long, far beyond the exit's own patience with still work (30 s), is hung.
constexpr auto kExitStillLimit = std::chrono::minutes(3);
// A shorter exit passes unseen; a longer one is told, so that the start does not look as if nothing happened.
constexpr auto kNoticeAfter = std::chrono::seconds(1);
constexpr DWORD kAnswerTimeoutMs = 2000;
// How often a start refused by an exiting first instance looks whether it has ended, or whether another start
// has become the first meanwhile.
constexpr DWORD kExitStepMs = 100;

struct InstanceBackend {
    HANDLE mutex = nullptr;  // held for the life of the process
    HWND window = nullptr;
    SecondInstanceCallback on_second;
    std::atomic<bool> exiting{false};
    std::atomic<KeptProgress*> exit_progress{nullptr};  // set once, kept for the life of the process

    // The waiting box of a start (its own thread shows it).
    std::mutex notice_mutex;
    HWND notice_box = nullptr;
    bool notice_over = false;  // the wait has ended: the box goes as soon as it is there
};

InstanceBackend& backend() {
    static InstanceBackend& b = *new InstanceBackend;
    return b;
}

// The message: the working folder, then each argument, every text ended by a NUL (which no
// argument or path on Windows can contain).
std::wstring encode_message(const std::vector<std::string>& args, const std::string& cwd) {
    std::wstring out = win32::to_wide(cwd);
    out += L'\0';
    for (const auto& a : args) {
        out += win32::to_wide(a);
        out += L'\0';
    }
    return out;
}

bool decode_message(std::wstring_view data, std::vector<std::string>& args, std::string& cwd) {
    std::vector<std::string> texts;
    while (!data.empty()) {
        const std::size_t end = data.find(L'\0');
        if (end == std::wstring_view::npos) return false;
        texts.push_back(win32::to_utf8(data.substr(0, end)));
        data.remove_prefix(end + 1);
    }
    if (texts.empty()) return false;
    cwd = std::move(texts.front());
    args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return true;
}

LRESULT CALLBACK instance_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kExitProgressAsked) {
        // Answered at once from the kept figure: reading it here would keep this thread, and the program's
        // windows, from answering for seconds on a busy machine.
        if (!backend().exiting.load()) return 0;
        const KeptProgress* kept = backend().exit_progress.load();
        if (!kept) return static_cast<LRESULT>(kProgressUnknown);  // no figure yet: unknown, never standing still
        const auto figure = kept->latest();
        if (!figure) return static_cast<LRESULT>(kProgressUnknown);
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - figure->read_at).count();
        const std::uint64_t age_ms = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<long long>(age, 0)),
                                                             kMaxAnsweredAgeMs);
        const std::uint64_t value = (figure->value ^ (figure->value >> kFigureBits)) & kFigureMask;
        return static_cast<LRESULT>(age_ms << kFigureBits | value);
    }
    if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!cds || cds->dwData != kCopyDataTag || cds->cbData % sizeof(wchar_t) != 0) return FALSE;
        // A program on its way out would take the start and then end: the start waits for the end instead.
        if (backend().exiting.load()) return kRefusedWhileExiting;
        std::vector<std::string> args;
        std::string cwd;
        const bool ok = decode_message(
            std::wstring_view(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t)), args, cwd);
        // Through the event loop, never here: a start may be offered while this program is still setting up (both
        // waited for an earlier program's end), and a set-up step that takes in sent messages would then run the
        // callback in the middle of that step, opening the window before or beside the set-up's own.
        if (ok && backend().on_second) {
            shell::post([cb = backend().on_second, args = std::move(args), cwd = std::move(cwd)]() mutable {
                cb(std::move(args), std::move(cwd));
            });
        }
        return ok ? kTaken : FALSE;
    }
    // Meant to be message-only, but Wine at times makes it an ordinary hidden window, which taskkill without /F
    // asks to close: without it no later start could hand over to this program.
    if (msg == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// `absent`: no window of the first instance to offer the start to; `silent`: a window that gave no answer.
enum class Answer { taken, refused, absent, silent };

struct Offer {
    Answer answer = Answer::absent;
    std::optional<ProgressFigure> exit_progress;  // refused: how far the exit has got, when it could tell in time
};

Offer offer_to_first(const std::vector<std::string>& args, const std::string& cwd) {
    HWND target = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
    if (!target) return {Answer::absent};
    DWORD first_pid = 0;
    GetWindowThreadProcessId(target, &first_pid);
    if (first_pid) AllowSetForegroundWindow(first_pid);
    std::wstring message = encode_message(args, cwd);
    COPYDATASTRUCT cds{};
    cds.dwData = kCopyDataTag;
    cds.cbData = static_cast<DWORD>(message.size() * sizeof(wchar_t));
    cds.lpData = message.data();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                             kAnswerTimeoutMs, &result)) {
        return {Answer::silent};
    }
    if (result == static_cast<DWORD_PTR>(kTaken)) return {Answer::taken};
    if (result != static_cast<DWORD_PTR>(kRefusedWhileExiting)) return {Answer::silent};
    Offer refused{Answer::refused};
    if (SendMessageTimeoutW(target, kExitProgressAsked, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &result) &&
        static_cast<std::uint64_t>(result) != kProgressUnknown) {
        const auto answer = static_cast<std::uint64_t>(result);
        const auto age = std::chrono::milliseconds(static_cast<long long>(answer >> kFigureBits));
        refused.exit_progress = ProgressFigure{answer & kFigureMask, Clock::now() - age};
    }
    return refused;
}

// The program's own Wine tests ask for a shorter limit, to see a hung exit told apart without waiting minutes.
std::chrono::milliseconds exit_still_limit() {
    wchar_t value[16] = {};
    const DWORD n = GetEnvironmentVariableW(L"MIREVOLT_EXIT_STILL_LIMIT_MS", value, 16);
    const long ms = n > 0 && n < 16 ? std::wcstol(value, nullptr, 10) : 0;
    if (ms > 0) return std::chrono::milliseconds(ms);
    return kExitStillLimit;
}

// Whether this thread now owns the mutex: free, or left behind by a process that has ended.
bool owned_within(HANDLE mutex, DWORD ms) {
    const DWORD waited = WaitForSingleObject(mutex, ms);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

LRESULT CALLBACK note_notice_box(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE) {
        InstanceBackend& b = backend();
        std::lock_guard lock(b.notice_mutex);
        if (!b.notice_box) {
            b.notice_box = reinterpret_cast<HWND>(wparam);
            if (b.notice_over) PostMessageW(b.notice_box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// What a start that waits for an exit tells the person: a box on a thread of its own (the wait goes on
// meanwhile), up for one waiting start at a time, and taken away when the wait ends however it ends. The claim
// goes with the box: once the person has closed it, the next start made shows its own.
class WaitNotice {
public:
    explicit WaitNotice(const std::string& text) : text_(win32::to_wide(text)) {}
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

    void show() {
        if (shown_ || text_.empty()) return;
        shown_ = true;
        thread_ = std::thread([text = text_] {
            // Owned by this thread while its box is up; without a claim to be had the box is shown all the same.
            HANDLE claim = CreateMutexW(nullptr, FALSE, kNoticeName);
            if (claim && !owned_within(claim, 0)) {
                CloseHandle(claim);  // another start's box is up
                return;
            }
            HHOOK hook = SetWindowsHookExW(WH_CBT, note_notice_box, nullptr, GetCurrentThreadId());
            MessageBoxW(nullptr, text.c_str(), L"Mirevolt", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
            if (hook) UnhookWindowsHookEx(hook);
            if (claim) {
                ReleaseMutex(claim);
                CloseHandle(claim);
            }
        });
    }

    ~WaitNotice() {
        if (thread_.joinable()) {
            HWND box = nullptr;
            {
                InstanceBackend& b = backend();
                std::lock_guard lock(b.notice_mutex);
                b.notice_over = true;
                box = b.notice_box;
            }
            if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
            thread_.join();
        }
    }

private:
    std::wstring text_;
    bool shown_ = false;
    std::thread thread_;
};

void listen_for_second_starts(HANDLE mutex, SecondInstanceCallback on_second) {
    InstanceBackend& b = backend();
    b.mutex = mutex;
    b.on_second = std::move(on_second);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = instance_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    b.window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

std::string seconds_text(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

}  // namespace

InstanceRole claim_single_instance(const std::string& data_dir, const std::vector<std::string>& args,
                                   const std::string& cwd, SecondInstanceCallback on_second, std::string* why,
                                   const std::string& waiting_notice) {
    (void)data_dir;
    const auto cannot_run = [&](HANDLE mutex, std::string cause) {
        if (mutex) CloseHandle(mutex);
        if (why) *why = std::move(cause);
        return InstanceRole::cannot_run;
    };
    const auto still_limit = exit_still_limit();
    auto quiet_since = Clock::now();  // since the holder last answered
    std::optional<Clock::time_point> exit_seen;  // the first refusal
    ExitStillness stillness(still_limit);
    WaitNotice notice(waiting_notice);
    HANDLE mutex = nullptr;
    for (;;) {
        if (!mutex) {
            // Owned by this (the main) thread: when the process ends, however it ends, a waiting start gets it.
            mutex = CreateMutexW(nullptr, TRUE, kMutexName);
            const DWORD err = GetLastError();
            if (!mutex && err != ERROR_ACCESS_DENIED) {
                return InstanceRole::first;  // no guard to be had; starting beats refusing to start
            }
            if (mutex && err != ERROR_ALREADY_EXISTS) break;
        }
        // Another start holds it (or holds it where this start may not even wait on it: then the hand-over is
        // all there is). It takes this start's arguments, or it is exiting and this start waits for its end.
        if (mutex && owned_within(mutex, 0)) break;
        const Offer offer = offer_to_first(args, cwd);
        if (offer.answer == Answer::taken) {
            if (mutex) CloseHandle(mutex);
            return InstanceRole::second;
        }
        const auto now = Clock::now();
        if (offer.answer == Answer::refused) {
            if (!exit_seen) exit_seen = now;
            stillness.answered(now, offer.exit_progress);
            if (stillness.still() >= still_limit) {
                return cannot_run(mutex, "o Mirevolt aberto antes está encerrando sem avançar há " +
                                             seconds_text(std::chrono::duration_cast<std::chrono::seconds>(still_limit)));
            }
            if (now - *exit_seen >= kNoticeAfter) notice.show();
            // Never one long wait on the mutex: another start made during the exit may get it first, and this
            // one would then wait for that program's whole life, hidden. Offered again after each step, this
            // start hands over to that program as soon as it answers, which gets its full moment to answer.
            quiet_since = now;
            if (mutex ? owned_within(mutex, kExitStepMs) : (Sleep(kExitStepMs), false)) break;
            continue;
        }
        if (!mutex && now - quiet_since >= kNoAccessLimit) {
            return cannot_run(mutex, "o nome de instância única está com um processo que recusa o acesso e não respondeu em " +
                                         seconds_text(kNoAccessLimit));
        }
        if (mutex && offer.answer == Answer::absent && now - quiet_since >= kNoWindowLimit) {
            return cannot_run(mutex, "o nome de instância única está com um processo sem a janela do Mirevolt há " +
                                         seconds_text(kNoWindowLimit));
        }
        if (mutex && now - quiet_since >= kUnansweredLimit) {
            return cannot_run(mutex, "o Mirevolt aberto antes não respondeu em " + seconds_text(kUnansweredLimit));
        }
        if (mutex ? owned_within(mutex, 50) : (Sleep(50), false)) break;
    }
    listen_for_second_starts(mutex, std::move(on_second));
    return InstanceRole::first;
}

void refuse_hand_overs(std::function<std::uint64_t()> exit_progress) {
    InstanceBackend& b = backend();
    if (exit_progress && !b.exit_progress.load()) {
        // Never destroyed: its thread reads on until the process ends.
        auto* kept = new KeptProgress(std::move(exit_progress), kExitProgressReadEvery, kExitProgressLateAfter);
        KeptProgress* none = nullptr;
        if (!b.exit_progress.compare_exchange_strong(none, kept)) {
            // Another thread's came first: that one is kept, and this one's thread ends after its reading.
            delete kept;
        }
    }
    b.exiting.store(true);
}

}  // namespace mv::platform
