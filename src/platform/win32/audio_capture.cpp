// Provides: the Windows audio system over Core Audio: process loopback through ActivateAudioInterfaceAsync,
// endpoint loopback and the microphone through IMMDeviceEnumerator, sessions through IAudioSessionManager2.
// Leaves out: exclusive mode and any format but float stereo at 48 kHz (the streams convert for us).
#include "platform/audio_capture.h"

#include <windows.h>
// windows.h first; initguid.h makes this file define the audio interfaces' ids, which no import library has
#include <initguid.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <oleauto.h>
#include <propidl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win32/capture_stream.h"
#include "platform/win32/com.h"
#include "platform/win32/process_loopback.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {

using win32::Com;
using win32::to_utf8;
using win32::to_wide;

// Turns a failed (or an empty but successful) call's HRESULT into the error every opener returns,
// with the text from hresult_text.
Error audio_error(HRESULT hr) { return make_error(win32::hresult_text(hr)); }

// 32-bit float stereo at 48 kHz: a frame is 2 channels × 4 bytes = 8 bytes (block align), so 48000
// × 8 = 384000 bytes a second.
constexpr WAVEFORMATEX kCaptureFormat = {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};
constexpr DWORD kProcessFlags = 0x80020000;  // AUTOCONVERTPCM | LOOPBACK
constexpr DWORD kDeviceFlags = 0x88000000;   // AUTOCONVERTPCM | SRC_DEFAULT_QUALITY
// The loopback bit alone: 0x80020000 is 0x80000000 | 0x00020000, so this is the same bit
// kProcessFlags carries. open_device ORs it into kDeviceFlags only for endpoint loopback.
constexpr DWORD kLoopback = 0x00020000;

class CoreAudioStream : public AudioStream {
public:
    CoreAudioStream(Com<IAudioClient> client, Com<IAudioCaptureClient> capture)
        : client_(std::move(client)), capture_(std::move(capture)) {}

    // Frames in the next waiting packet; 0 means none is waiting yet.
    Result<std::uint32_t> next_packet_frames() override {
        UINT32 frames = 0;
        const HRESULT hr = capture_->GetNextPacketSize(&frames);
        if (FAILED(hr)) return audio_error(hr);
        return std::uint32_t{frames};
    }

    // Must be followed by release_packet with the same frame count before the next read.
    // packet.data points into the client's own buffer and is valid only until then. When nothing
    // is waiting, GetBuffer returns the success code AUDCLNT_S_BUFFER_EMPTY, so this yields a
    // zero-frame packet rather than an error.
    Result<AudioPacket> read_packet() override {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        const HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(hr)) return audio_error(hr);
        AudioPacket packet;
        packet.data = reinterpret_cast<const float*>(data);
        packet.frames = frames;
        packet.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
        packet.discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
        return packet;
    }

    // The release's HRESULT is not checked.
    void release_packet(std::uint32_t frames) override { capture_->ReleaseBuffer(frames); }

private:
    // Members are destroyed in reverse order, so the capture service is released before the client
    // it came from.
    Com<IAudioClient> client_;
    Com<IAudioCaptureClient> capture_;
};

}  // namespace

Result<AudioStreamPtr> win32::init_audio_client(Com<IAudioClient> client, DWORD flags) {
    // Shared mode requires a periodicity of 0. kCaptureBuffer is 10,000,000 × 100 ns, one second
    // of sound.
    HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kCaptureBuffer, 0, &kCaptureFormat, nullptr);
    if (FAILED(hr)) return audio_error(hr);
    Com<IAudioCaptureClient> capture;
    hr = client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(capture.put()));
    if (FAILED(hr)) return audio_error(hr);
    // GetService reported success but gave no interface; the error carries S_OK's text because no
    // call failed.
    if (!capture) return audio_error(S_OK);
    hr = client->Start();
    if (FAILED(hr)) return audio_error(hr);
    // The stream takes ownership of both the client and its capture service. On any earlier
    // return, the Com wrappers release whatever was obtained.
    return AudioStreamPtr(std::make_unique<CoreAudioStream>(std::move(client), std::move(capture)));
}

namespace {

// The one-message channel between the completion and the opener.
struct ActivationChannel {
    // Guards `sent`. The handler sets it on a system thread while the opener waits on `arrived`.
    std::mutex lock;
    std::condition_variable arrived;
    // Lets the wait's predicate catch a completion that came before the wait began, and ignore
    // spurious wakeups.
    bool sent = false;
};

// Agile completion handler: ActivateCompleted comes on a system thread, possibly after the opener
// stopped waiting; it then finds only the channel's orphaned state and nobody listening.
class ActivationHandler final : public win32::AgileCallback<IActivateAudioInterfaceCompletionHandler> {
public:
    explicit ActivationHandler(std::shared_ptr<ActivationChannel> sender) : sender_(std::move(sender)) {}

    HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
        return on_activate_completed();
    }

    // Sends one message, once; the opener fetches the result from the operation itself.
    HRESULT on_activate_completed() {
        // The sender is moved out under the lock, so a repeated completion finds it empty and
        // sends nothing more.
        std::shared_ptr<ActivationChannel> sender;
        {
            std::lock_guard guard(lock_);
            sender = std::move(sender_);
        }
        if (sender) {
            std::lock_guard guard(sender->lock);
            sender->sent = true;
            sender->arrived.notify_all();
        }
        return S_OK;
    }

private:
    // Private: the object is freed only by the last Release in AgileCallback, never by a caller's
    // delete.
    ~ActivationHandler() override = default;
    std::mutex lock_;
    std::shared_ptr<ActivationChannel> sender_;
};

Result<AudioStreamPtr> open_process_loopback(std::uint32_t pid) {
    win32::AudioClientActivationParams params{};
    params.ActivationType = win32::AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;
    params.ProcessLoopbackParams.TargetProcessId = pid;
    params.ProcessLoopbackParams.ProcessLoopbackMode = win32::PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE;
    // The blob points at `params` on this stack frame and is passed to ActivateAudioInterfaceAsync
    // in the variant.
    PROPVARIANT variant;
    PropVariantInit(&variant);
    variant.vt = VT_BLOB;
    variant.blob.cbSize = sizeof params;
    variant.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

    // Shared with the handler, so the channel outlives this function if the wait times out and the
    // completion comes later.
    auto channel = std::make_shared<ActivationChannel>();
    // AgileCallback starts at one reference, which this Com adopts.
    Com<ActivationHandler> handler(new ActivationHandler(channel));
    Com<IActivateAudioInterfaceAsyncOperation> operation;
    HRESULT hr = ActivateAudioInterfaceAsync(win32::kProcessLoopbackDevice, IID_IAudioClient, &variant, handler.get(),
                                             operation.put());
    if (FAILED(hr)) return audio_error(hr);
    if (!operation) return audio_error(S_OK);

    {
        std::unique_lock guard(channel->lock);
        // Waits at most 3 s. On timeout the opener returns E_PENDING's error and the operation is
        // abandoned; a later completion only marks the orphaned channel.
        if (!channel->arrived.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::seconds(3),
                                         [&] { return channel->sent; }))
            return audio_error(E_PENDING);
    }
    HRESULT result = S_OK;
    Com<IUnknown> unknown;
    // Two results: `hr` says whether fetching worked, `result` whether the activation itself
    // succeeded. Both are checked.
    hr = operation->GetActivateResult(&result, unknown.put());
    if (FAILED(hr)) return audio_error(hr);
    if (FAILED(result)) return audio_error(result);
    if (!unknown) return audio_error(E_FAIL);
    Com<IAudioClient> client;
    hr = unknown->QueryInterface(IID_IAudioClient, reinterpret_cast<void**>(client.put()));
    if (FAILED(hr)) return audio_error(hr);
    if (!client) return audio_error(E_POINTER);
    // Process loopback uses kProcessFlags, which already holds the loopback bit.
    return win32::init_audio_client(std::move(client), kProcessFlags);
}

Result<Com<IMMDeviceEnumerator>> device_enumerator() {
    Com<IMMDeviceEnumerator> enumerator;
    // CoCreateInstance needs COM entered on the calling thread (enter_thread); otherwise it fails
    // and the error is returned.
    const HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                        reinterpret_cast<void**>(enumerator.put()));
    if (FAILED(hr)) return audio_error(hr);
    if (!enumerator) return audio_error(S_OK);
    return enumerator;
}

std::optional<std::string> device_id(IMMDevice* device) {
    LPWSTR id = nullptr;
    // The id is allocated by the system; it is copied to UTF-8 and then freed with CoTaskMemFree.
    if (FAILED(device->GetId(&id)) || id == nullptr) return std::nullopt;
    std::string text = to_utf8(id);
    CoTaskMemFree(id);
    return text;
}

// The sessions of one endpoint, appended in the system's order; a session that fails is skipped.
void read_endpoint_sessions(IMMDevice* device, const std::string& id, std::vector<EndpointSession>& out) {
    Com<IAudioSessionManager2> manager;
    if (FAILED(device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(manager.put()))) ||
        !manager)
        return;
    Com<IAudioSessionEnumerator> sessions;
    if (FAILED(manager->GetSessionEnumerator(sessions.put())) || !sessions) return;
    int count = 0;
    if (FAILED(sessions->GetCount(&count))) return;
    for (int i = 0; i < count; ++i) {
        Com<IAudioSessionControl> control;
        if (FAILED(sessions->GetSession(i, control.put())) || !control) continue;
        AudioSessionState state = AudioSessionStateExpired;
        // Expired sessions are dropped. Inactive ones are kept and reported with active = false.
        if (FAILED(control->GetState(&state)) || state == AudioSessionStateExpired) continue;
        Com<IAudioSessionControl2> control2;
        if (FAILED(control->QueryInterface(IID_IAudioSessionControl2, reinterpret_cast<void**>(control2.put()))) ||
            !control2)
            continue;
        DWORD pid = 0;
        if (FAILED(control2->GetProcessId(&pid))) continue;
        out.push_back(EndpointSession{id, static_cast<std::uint32_t>(pid), state == AudioSessionStateActive});
    }
}

// The apartments enter_thread joined on this thread: only a successful CoInitializeEx is balanced.
thread_local int t_apartments = 0;

class CoreAudioSystem : public AudioSystem {
public:
    void enter_thread() override {
        // A failed CoInitializeEx (for example, a thread already in another apartment model) is
        // not counted. S_FALSE counts as success, so it is balanced too.
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) ++t_apartments;
    }
    void leave_thread() override {
        // A leave without a counted enter does nothing, so CoUninitialize is never called more
        // often than CoInitializeEx succeeded.
        if (t_apartments == 0) return;
        --t_apartments;
        CoUninitialize();
    }

    // Any failure before the loop returns an empty result with no default_id. A failing endpoint
    // inside the loop is skipped, and the rest are still read.
    AudioSessions sessions() override {
        AudioSessions result;
        auto enumerator = device_enumerator();
        if (!enumerator) return result;
        Com<IMMDevice> default_device;
        if (FAILED((*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole, default_device.put())) || !default_device)
            return result;
        auto default_id = device_id(default_device.get());
        if (!default_id) return result;
        Com<IMMDeviceCollection> devices;
        if (FAILED((*enumerator)->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.put())) || !devices)
            return result;
        UINT count = 0;
        if (FAILED(devices->GetCount(&count))) return result;
        // Set only once the endpoint list was obtained, so an empty result never names a default.
        result.default_id = default_id;
        for (UINT i = 0; i < count; ++i) {
            Com<IMMDevice> device;
            if (FAILED(devices->Item(i, device.put())) || !device) continue;
            auto id = device_id(device.get());
            if (!id) continue;
            read_endpoint_sessions(device.get(), *id, result.sessions);
        }
        return result;
    }

    Result<AudioStreamPtr> open_process(std::uint32_t pid) override { return open_process_loopback(pid); }

    Result<AudioStreamPtr> open_device(const std::optional<std::string>& endpoint_id, bool loopback) override {
        auto enumerator = device_enumerator();
        if (!enumerator) return make_error(enumerator.error());
        Com<IMMDevice> device;
        // A given id is looked up directly, whatever `loopback` says. Without an id, loopback
        // takes the default render endpoint and the microphone takes the default capture endpoint,
        // both in the console role.
        const HRESULT hr = endpoint_id
                               ? (*enumerator)->GetDevice(to_wide(*endpoint_id).c_str(), device.put())
                               : (*enumerator)->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole, device.put());
        if (FAILED(hr)) return audio_error(hr);
        if (!device) return audio_error(S_OK);
        Com<IAudioClient> client;
        const HRESULT activated =
            device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.put()));
        if (FAILED(activated)) return audio_error(activated);
        if (!client) return audio_error(S_OK);
        return win32::init_audio_client(std::move(client), kDeviceFlags | (loopback ? kLoopback : 0));
    }
};

}  // namespace

// Each call makes a fresh system. Its only shared state is each thread's apartment count.
std::shared_ptr<AudioSystem> default_audio_system() { return std::make_shared<CoreAudioSystem>(); }

}  // namespace mv::platform
