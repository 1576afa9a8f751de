#pragma once
// System-wide hotkeys: register a parsed binding with a handler that hears its key go down and up.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace mv::platform::hotkeys {

enum Modifier : std::uint8_t { kAlt = 1, kCtrl = 2, kShift = 4, kSuper = 8 };

// A parsed binding: modifier bits and the key's canonical name (as in the key table of hotkeys/binding.h).
struct Hotkey {
    std::uint8_t modifiers = 0;
    std::string key;
    bool operator==(const Hotkey&) const = default;
};

// Called with true when the key goes down and false when it comes up (where the system reports that).
using Handler = std::function<void(bool pressed)>;

class Service {
public:
    virtual ~Service() = default;
    // Drops every hotkey this program registered.
    virtual Status unregister_all() = 0;
    // Refused with the system's text when the combination is taken (by anyone, this program included).
    virtual Status register_hotkey(const Hotkey& hotkey, Handler handler) = 0;
};

// The system's service, one per process. Windows: RegisterHotKey on the event loop's thread.
// Linux: key grabs on the X11 root window with a DISPLAY, else a recorder that accepts every free combination.
std::shared_ptr<Service> system_service();

}  // namespace mv::platform::hotkeys
