#pragma once
// The command layer: the one entry through which the page's named commands reach the program.
#include <functional>
#include <string>

#include "json/value.h"
#include "util/result.h"

namespace mv {

class App;

// Answers one call exactly once: the compact JSON text of the result, or the error text for the
// page (the bridge sends it as a JSON string).
using CommandResponder = std::function<void(Result<std::string>)>;

// True when `name` is one of the program's commands; the call is then (or will be) answered through
// `respond`. False: not handled, and `respond` is never called.
bool dispatch_command(App& app, const std::string& name, json::Value args, CommandResponder respond);

}  // namespace mv
