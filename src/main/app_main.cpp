#include "main/app_main.h"

namespace mv {

int app_main(std::vector<std::string> args) {
    (void)args;
    return 0;
}

}  // namespace mv
