// Provides: the mixer facility over Core Audio in COM's multithreaded apartment: sessions of the default
// render device with an agile new-session notice, per-session volume and meter, the default capture endpoint.
// Leaves out: following a change of the default render device for the notice; audio capture of any kind.
#include "platform/mixer_backend.h"

#include <windows.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objidl.h>

#include "platform/process.h"
#include "platform/win32/com.h"
#include "platform/win32/session_notice.h"

// The session and endpoint meter, as Windows documents it; mingw-w64 does not declare it.
MIDL_INTERFACE("C02216F6-8C67-4B5B-9D00-D008E73E0064")
IAudioMeterInformation : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 count, float* peaks) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) = 0;
};
// Binds the interface's identifier to the type so that `__uuidof(IAudioMeterInformation)`, which
// `activate` uses for the capture endpoint's meter, resolves under mingw-w64.
__CRT_UUID_DECL(IAudioMeterInformation, 0xc02216f6, 0x8c67, 0x4b5b, 0x9d, 0x00, 0xd0, 0x08, 0xe7, 0x3e, 0x00, 0x64)

namespace mv::platform {

namespace {

using win32::Com;

// Returns an empty pointer when there is no default endpoint for this flow and role. It resets on
// failure so no half-set pointer from the call reaches the caller, and callers test the result
// before use.
Com<IMMDevice> default_device(IMMDeviceEnumerator* enumerator, EDataFlow flow, ERole role) {
    Com<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(flow, role, device.put()))) device.reset();
    return device;
}

// Activates interface T on the device with no activation parameters; any failure gives an empty
// pointer, which every caller here checks.
template <class T>
Com<T> activate(IMMDevice* device) {
    Com<T> out;
    if (FAILED(device->Activate(__uuidof(T), CLSCTX_ALL, nullptr, out.put_void()))) out.reset();
    return out;
}

// Looks the default render device up again on each call, so each caller gets the manager of
// whatever device is the console default at that moment.
Com<IAudioSessionManager2> session_manager(IMMDeviceEnumerator* enumerator) {
    auto device = default_device(enumerator, eRender, eConsole);
    if (!device) return {};
    return activate<IAudioSessionManager2>(device.get());
}

// Called by Windows on its own threads; only hands the notice on.
class SessionNotifier final : public win32::AgileCallback<IAudioSessionNotification> {
public:
    explicit SessionNotifier(std::function<void()> notice) : notice_(std::move(notice)) {}

    // Runs on a Windows audio thread, so `notice_` has to be callable from any thread. The new
    // session itself is not passed on; the receiver lists sessions again to see it.
    HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl*) override {
        notice_();
        return S_OK;
    }

private:
    // Private, so the object can't be deleted or placed on the stack from outside. Its life ends
    // through `Release`, as `watch_new_sessions` and the backend's destructor do.
    ~SessionNotifier() override = default;

    std::function<void()> notice_;
};

// Wraps one session control. Each method queries the interface it needs from `control_` afresh and
// reports a failed query or call as nullopt, or for `set_volume` as nothing done.
class CoreAudioSession final : public AudioSession {
public:
    explicit CoreAudioSession(Com<IAudioSessionControl> control) : control_(std::move(control)) {}

    // Active maps to active and expired to expired; inactive and any other value map to inactive.
    std::optional<SessionState> state() override {
        AudioSessionState s{};
        if (FAILED(control_->GetState(&s))) return std::nullopt;
        switch (s) {
            case AudioSessionStateActive: return SessionState::active;
            case AudioSessionStateExpired: return SessionState::expired;
            default: return SessionState::inactive;
        }
    }
    std::optional<Owner> owner() override {
        auto control2 = control_.query<IAudioSessionControl2>();
        if (!control2) return std::nullopt;
        Owner owner;
        // `IsSystemSoundsSession` answers `S_FALSE`, also a success code, for ordinary sessions,
        // so only an exact `S_OK` counts. A system-sounds owner is returned without a process id.
        owner.system_sounds = control2->IsSystemSoundsSession() == S_OK;
        if (owner.system_sounds) return owner;
        DWORD pid = 0;
        // A session spread over several processes still reports one id with its success code.
        if (SUCCEEDED(control2->GetProcessId(&pid))) owner.pid = pid;
        // When `GetProcessId` fails, `owner.pid` keeps the value `Owner` starts with.
        return owner;
    }
    std::optional<float> peak() override {
        // The meter is reached through the session control itself rather than a device, so the
        // peak is this session's alone.
        auto meter = control_.query<IAudioMeterInformation>();
        float peak = 0.0f;
        if (!meter || FAILED(meter->GetPeakValue(&peak))) return std::nullopt;
        return peak;
    }
    // Core Audio takes levels from 0.0 to 1.0. Both calls' results are ignored, so a refused level
    // or mute is not reported to the caller.
    void set_volume(float level, bool muted) override {
        auto volume = control_.query<ISimpleAudioVolume>();
        if (!volume) return;
        volume->SetMasterVolume(level, nullptr);
        volume->SetMute(muted ? TRUE : FALSE, nullptr);
    }

private:
    Com<IAudioSessionControl> control_;
};

// Holds the capture endpoint's volume control and meter, both activated on one device by
// `default_microphone`. No method checks them for null, so both must be set.
class CoreAudioMicrophone final : public Microphone {
public:
    CoreAudioMicrophone(Com<IAudioEndpointVolume> volume, Com<IAudioMeterInformation> meter)
        : volume_(std::move(volume)), meter_(std::move(meter)) {}

    std::optional<float> volume() override {
        float level = 0.0f;
        if (FAILED(volume_->GetMasterVolumeLevelScalar(&level))) return std::nullopt;
        return level;
    }
    std::optional<bool> muted() override {
        BOOL muted = FALSE;
        if (FAILED(volume_->GetMute(&muted))) return std::nullopt;
        return muted != FALSE;
    }
    std::optional<float> peak() override {
        float peak = 0.0f;
        if (FAILED(meter_->GetPeakValue(&peak))) return std::nullopt;
        return peak;
    }
    // Uses the scalar 0.0 to 1.0 scale, the same one `volume()` reads back; the result is ignored.
    void set_volume(float level) override { volume_->SetMasterVolumeLevelScalar(level, nullptr); }
    void set_muted(bool muted) override { volume_->SetMute(muted ? TRUE : FALSE, nullptr); }

private:
    Com<IAudioEndpointVolume> volume_;
    Com<IAudioMeterInformation> meter_;
};

// Balances the thread's successful CoInitializeEx once everything else is released.
struct Apartment {
    // `CoUninitialize` must run after every COM pointer made on this thread is released, which is
    // why the backend declares this member first.
    ~Apartment() { CoUninitialize(); }
};

// Keeps the device enumerator for its whole life and, once `watch_new_sessions` succeeds, the
// session manager and notifier it registered; `open_mixer_backend` builds it on the thread that
// joined the apartment.
class CoreAudioBackend final : public MixerBackend {
public:
    explicit CoreAudioBackend(Com<IMMDeviceEnumerator> enumerator) : enumerator_(std::move(enumerator)) {}
    // The body runs before any member is destroyed, so the notifier is unregistered and its
    // reference dropped while `manager_`, `enumerator_` and `apartment` still live. `apartment`
    // goes last and closes COM.
    ~CoreAudioBackend() override {
        if (manager_ && notifier_) manager_->UnregisterSessionNotification(notifier_);
        if (notifier_) notifier_->Release();
    }

    // The notice stays bound to the render device that is the default now; without one there is none.
    void watch_new_sessions(std::function<void()> notice) {
        auto manager = session_manager(enumerator_.get());
        if (!manager) return;
        // The reference from new is kept in `notifier_` on success and given up with `Release` if
        // registration fails.
        auto* notifier = new SessionNotifier(std::move(notice));
        if (!win32::register_session_notifier(manager.get(), notifier)) {
            notifier->Release();
            return;
        }
        manager_ = std::move(manager);
        notifier_ = notifier;
    }

    // Each call lists the sessions of the current default render device, whatever state they are
    // in. A session that fails to load is skipped, and a failure before the loop gives an empty
    // list.
    std::vector<std::unique_ptr<AudioSession>> sessions() override {
        std::vector<std::unique_ptr<AudioSession>> out;
        auto manager = session_manager(enumerator_.get());
        if (!manager) return out;
        Com<IAudioSessionEnumerator> sessions;
        int count = 0;
        if (FAILED(manager->GetSessionEnumerator(sessions.put())) || !sessions || FAILED(sessions->GetCount(&count))) {
            return out;
        }
        for (int i = 0; i < count; ++i) {
            Com<IAudioSessionControl> control;
            if (FAILED(sessions->GetSession(i, control.put())) || !control) continue;
            out.push_back(std::make_unique<CoreAudioSession>(std::move(control)));
        }
        return out;
    }

    // Tries the console role first and falls back to the communications role. A missing device,
    // volume control or meter each gives null rather than a partial microphone.
    std::unique_ptr<Microphone> default_microphone() override {
        auto device = default_device(enumerator_.get(), eCapture, eConsole);
        if (!device) device = default_device(enumerator_.get(), eCapture, eCommunications);
        if (!device) return nullptr;
        auto volume = activate<IAudioEndpointVolume>(device.get());
        if (!volume) return nullptr;
        auto meter = activate<IAudioMeterInformation>(device.get());
        if (!meter) return nullptr;
        return std::make_unique<CoreAudioMicrophone>(std::move(volume), std::move(meter));
    }

    std::optional<std::string> process_image_path(std::uint32_t pid) override {
        return platform::process_image_path(pid);
    }

    // Returns the creation time as FILETIME's 100-nanosecond ticks, with the high word shifted 32
    // bits above the low one. A process that can't be opened or queried gives nullopt. Together
    // with the pid, this tells a process apart from a later one that reuses its id.
    std::optional<std::uint64_t> process_started(std::uint32_t pid) override {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return std::nullopt;
        FILETIME created{}, ended{}, kernel{}, user{};
        const BOOL ok = GetProcessTimes(process, &created, &ended, &kernel, &user);
        CloseHandle(process);
        if (!ok) return std::nullopt;
        return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }

    std::unique_ptr<Apartment> apartment;  // declared first: released last

private:
    Com<IMMDeviceEnumerator> enumerator_;
    Com<IAudioSessionManager2> manager_;
    // Holds one reference and stays nullptr until `watch_new_sessions` registers it; the
    // destructor releases it by hand.
    SessionNotifier* notifier_ = nullptr;
};

}  // namespace

namespace win32 {

// Registers first, then fetches the session enumerator and its count and drops both. Core Audio
// only starts sending new-session notices to a registered notifier after the manager's session
// enumerator has been fetched. Failing to get the enumerator still counts as registered.
bool register_session_notifier(IAudioSessionManager2* manager, IAudioSessionNotification* notifier) {
    if (FAILED(manager->RegisterSessionNotification(notifier))) return false;
    Com<IAudioSessionEnumerator> sessions;
    if (SUCCEEDED(manager->GetSessionEnumerator(sessions.put())) && sessions) {
        int count = 0;
        sessions->GetCount(&count);
    }
    return true;
}

}  // namespace win32

// Joins the calling thread to the multithreaded apartment. A failure after that is undone, since
// the local `Apartment` object's destructor calls `CoUninitialize` on return.
MixerOpening open_mixer_backend(std::function<void()> on_session_created) {
    // An apartment that this thread already had in the same model answers S_FALSE, a success.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return MixerOpening{nullptr, MixerOpening::Failure::apartment, {}};
    }
    // Made right after a successful `CoInitializeEx`, so any return from here on balances it,
    // including the `S_FALSE` case.
    auto apartment = std::make_unique<Apartment>();
    Com<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(hr) || !enumerator) {
        enumerator.reset();  // released inside the apartment
        // A null enumerator that came with a success code is reported as `E_POINTER`.
        return MixerOpening{nullptr, MixerOpening::Failure::enumerator, win32::hresult_text(FAILED(hr) ? hr : E_POINTER)};
    }
    auto backend = std::make_unique<CoreAudioBackend>(std::move(enumerator));
    // Moved into the backend before `watch_new_sessions`, so the backend's COM members are always
    // released ahead of `CoUninitialize`.
    backend->apartment = std::move(apartment);
    // A failure to watch is silent: the backend is still returned, only without new-session
    // notices.
    backend->watch_new_sessions(std::move(on_session_created));
    return MixerOpening{std::move(backend)};
}

}  // namespace mv::platform
