#pragma once
// Connections to the X server for the Linux stand-ins (hotkeys, foreground window, game windows, the
// screen's size): losing the server ends the program in order instead of at once.
struct _XDisplay;

namespace mv::platform::x11 {

// XOpenDisplay (nullptr: $DISPLAY) with the program's handling of a lost server: the first loss is
// logged and asks the event loop to end the program; the call that met it returns with no answer.
_XDisplay* open_display(const char* name);

// Whether the X server went away; the loops reading a display stop once it did.
bool server_lost();

}  // namespace mv::platform::x11
