#include "commands/commands.h"

namespace mv {

// Placeholder until the command layer lands.
bool dispatch_command(App&, const std::string&, json::Value, CommandResponder) { return false; }

}  // namespace mv
