#pragma once
// Provides: an owned COM reference and the text of a failed COM call, for the Core Audio files.
// Leaves out: apartments (each caller enters its own). Internal to src/platform/win32/.
#include <windows.h>
#include <objidl.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/win32/system_message.h"

namespace mv::platform::win32 {

// Owns one COM reference.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* p) : p_(p) {}
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Com& operator=(Com&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Com() { reset(); }

    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    explicit operator bool() const { return p_ != nullptr; }

    // Another interface of the same object; empty when it has none.
    template <class U>
    Com<U> query() const {
        Com<U> out;
        if (p_ && FAILED(p_->QueryInterface(__uuidof(U), out.put_void()))) out.reset();
        return out;
    }

private:
    T* p_ = nullptr;
};

// A callback object of ours that Windows may call on any of its threads: it answers IUnknown, `I` and
// IAgileObject, counts its references atomically and frees itself at zero. Made with one reference.
template <class I>
class AgileCallback : public I, public IAgileObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(I))) {
            *out = static_cast<I*>(this);
        } else if (IsEqualIID(riid, __uuidof(IAgileObject))) {
            *out = static_cast<IAgileObject*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~AgileCallback() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// The description recorded with the failed call, else the system's message for the code; then
// " (0x........)", or the code alone without any text. Takes (and so clears) the error information.
inline std::string hresult_text(HRESULT hr) {
    std::string message;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
            message = to_utf8(std::wstring_view(description, SysStringLen(description)));
            SysFreeString(description);
        }
        info->Release();
    }
    if (message.empty()) message = system_message(static_cast<DWORD>(hr));
    while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\r' ||
                                message.back() == '\n')) {
        message.pop_back();
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return message.empty() ? std::string(code) : message + " (" + code + ")";
}

}  // namespace mv::platform::win32
