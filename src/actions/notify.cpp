#include "actions/actions.h"

namespace mv {

// Placeholder until notifications land.
void notify(App&, const std::string&) {}

}  // namespace mv
