// A small X11 window that tests start as a child process, standing in for a game's window:
//   mirevolt_test_window WIDTH HEIGHT TITLE [--activate | --keep-activating]
// Opens a window of WIDTH x HEIGHT at the screen's top-left corner, titled TITLE, with _NET_WM_PID set
// to its own process id; once it is mapped, prints the window's id in decimal, closes standard output
// and stays until it is ended. With --activate it then does what a window manager does for the window
// it brings to the front: adds it to the root window's _NET_CLIENT_LIST and names it in _NET_ACTIVE_WINDOW.
// With --keep-activating it then names itself and no window in turn, every few milliseconds, until it
// is ended: a program that follows the front window stays busy with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT TITLE [--activate]\n", argv[0]);
        return 2;
    }
    const unsigned width = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned height = static_cast<unsigned>(std::atoi(argv[2]));
    const std::string title = argv[3];
    const bool keep_activating = argc > 4 && std::strcmp(argv[4], "--keep-activating") == 0;
    const bool activate = keep_activating || (argc > 4 && std::strcmp(argv[4], "--activate") == 0);
    if (width == 0 || height == 0) return 2;

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 3;
    }
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 0, 0, width, height, 0, BlackPixel(d, DefaultScreen(d)),
                                         BlackPixel(d, DefaultScreen(d)));
    XStoreName(d, w, title.c_str());
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    if (activate) {
        const unsigned long id = w;
        XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
    }
    XSync(d, False);
    std::printf("%lu\n", static_cast<unsigned long>(w));
    std::fflush(stdout);
    std::fclose(stdout);
    for (bool named = false; keep_activating; named = !named) {
        const unsigned long id = named ? w : None;
        XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        XSync(d, False);  // ends with the X server, or when the test ends the process
        usleep(2000);
    }
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);  // ends with the X server, or when the test ends the process
    }
}
