#include "tray/tray.h"

namespace mv {

// The icon and its menu arrive with the tray itself; until then the program has no tray to build.
Status build_tray(App& app) {
    (void)app;
    return {};
}

}  // namespace mv
