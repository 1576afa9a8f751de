#pragma once
// Connections to the X server for the Linux stand-ins (hotkeys, foreground window, game windows, the
// screen's size): losing the server ends the program in order instead of at once, and no protocol
// error ends it either.
struct _XDisplay;

namespace mv::platform::x11 {

// XOpenDisplay (nullptr: $DISPLAY) with the program's handling of a lost server: the first loss is
// logged and asks the event loop to end the program; the call that met it returns with no answer.
_XDisplay* open_display(const char* name);

// Whether the X server went away; the loops reading a display stop once it did.
bool server_lost();

// Protocol errors are ignored (a window that vanishes between two calls is no reason to end), except
// on a thread inside this scope, where the code of the last one is kept.
class ErrorScope {
public:
    ErrorScope();
    ~ErrorScope();
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
    int last_error() const { return code_; }

private:
    int code_ = 0;
    int* outer_;
};

}  // namespace mv::platform::x11
