/*
 * Checks the platform mixer backend on Windows in two ways. One test opens the backend on a thread
 * of its own and checks that a start time and an image path identify a process: stable for the
 * running test program, and gone or changed once a child has exited and its id may be reused. The
 * other hands `win32::register_session_notifier` a hand-written `IAudioSessionManager2` that logs
 * every call made on it, so the order of COM calls can be checked with no sound device present.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <audiopolicy.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mixer_backend.h"
#include "platform/process.h"
#include "platform/win32/session_notice.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

// The identity that keeps a reused process id from inheriting another program's name: stable for one
// process, different for another, gone with the process.
TEST(MixerBackendWin, ProcessIdentityFollowsTheProcessNotItsId) {
    // The backend is opened, used and dropped on this one thread. A failed ASSERT only returns
    // from the lambda, so `join` below still completes.
    std::thread owner([] {
        // The callback given here does nothing.
        auto opened = open_mixer_backend([] {});
        ASSERT_TRUE(opened.backend) << opened.cause;
        auto& backend = *opened.backend;

        const auto self = current_pid();
        const auto started = backend.process_started(self);
        ASSERT_TRUE(started);
        // A second query must give the same value: the identity stays stable for the life of one
        // process.
        EXPECT_EQ(backend.process_started(self), started);
        const auto image = backend.process_image_path(self);
        ASSERT_TRUE(image);
        EXPECT_NE(image->find("mirevolt_win_tests"), std::string::npos) << *image;

        std::uint32_t child_pid = 0;
        {
            auto child = start_process(ProcessOptions{{test::built_program("mirevolt_test_child"), "sleep", "30000"}});
            ASSERT_TRUE(child.ok()) << child.error();
            child_pid = child->pid();
            const auto child_started = backend.process_started(child_pid);
            ASSERT_TRUE(child_started);
            // The child was started after the test program, so its start time cannot be earlier.
            EXPECT_GE(*child_started, *started);
            child->kill();
            ASSERT_TRUE(child->wait_for(30s));
        }
        // With its last handle closed the process is gone; its id answers nothing unless reused.
        EXPECT_TRUE(test::wait_until([&] {
            // Passes once the id has no start time, or once it answers for some other program
            // whose image path lacks the child's name.
            const auto now = backend.process_started(child_pid);
            return !now || backend.process_image_path(child_pid).value_or("").find("mirevolt_test_child") ==
                               std::string::npos;
        }));
    });
    owner.join();
}

// A session manager and its enumerator that record the calls made on them (Wine here has no sound device).
struct CallLog {
    std::vector<std::string> calls;
    // When set, `RegisterSessionNotification` fails with E_ACCESSDENIED, and the expected log then
    // holds that call alone.
    bool refuse_registration = false;
};

class RecordingEnumerator final : public IAudioSessionEnumerator {
public:
    explicit RecordingEnumerator(CallLog& log) : log_(log) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the reference handed out by `GetSessionEnumerator`. The release
    // that brings it to zero logs and deletes the enumerator, so the log shows whether the caller
    // let it go.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        if (--refs_ > 0) return refs_;
        log_.calls.push_back("enumerator released");
        delete this;
        return 0;
    }
    // Reports no sessions, so `GetSession` is never needed.
    HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
        log_.calls.push_back("GetCount");
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSession(int, IAudioSessionControl**) override { return E_INVALIDARG; }

private:
    CallLog& log_;
    ULONG refs_ = 1;
};

class RecordingManager final : public IAudioSessionManager2 {
public:
    explicit RecordingManager(CallLog& log) : log_(log) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The manager lives on the test's stack, so `AddRef` and `Release` return fixed counts and
    // never delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** out) override {
        log_.calls.push_back("GetSessionEnumerator");
        *out = new RecordingEnumerator(log_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification*) override {
        log_.calls.push_back("RegisterSessionNotification");
        return log_.refuse_registration ? E_ACCESSDENIED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR, IAudioVolumeDuckNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override { return E_NOTIMPL; }

private:
    CallLog& log_;
};

// Windows sends new-session notices only once the sessions of the manager they were registered with
// have been counted: the registration counts them on that manager's enumerator, and lets it go.
TEST(MixerBackendWin, RegisteringTheSessionNoticeCountsTheManagersSessions) {
    struct Case {
        bool refuse;
        bool registered;
        std::vector<std::string> calls;
    };
    // With the registration accepted, the calls come in this order: register, fetch the
    // enumerator, count, release. With it refused, nothing follows the registration and the result
    // is false.
    const Case cases[] = {
        {false, true, {"RegisterSessionNotification", "GetSessionEnumerator", "GetCount", "enumerator released"}},
        {true, false, {"RegisterSessionNotification"}},
    };
    for (const Case& c : cases) {
        CallLog log;
        log.refuse_registration = c.refuse;
        RecordingManager manager(log);
        // No notifier object is passed; the fake manager ignores its argument.
        EXPECT_EQ(win32::register_session_notifier(&manager, nullptr), c.registered);
        EXPECT_EQ(log.calls, c.calls);
    }
}

}  // namespace
}  // namespace mv::platform
