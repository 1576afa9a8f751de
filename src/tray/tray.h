#pragma once
// The tray icon and its menu.
#include "util/result.h"

namespace mv {

class App;

// Builds the tray icon and menu; an error here stops the start-up.
Status build_tray(App& app);

}  // namespace mv
