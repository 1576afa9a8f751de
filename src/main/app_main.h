#pragma once
// The process entry, called by the system's entry point with the command-line arguments as UTF-8
// (argv[0] included; an argument that is not valid text arrives with replacement characters).
#include <string>
#include <vector>

namespace mv {

int app_main(std::vector<std::string> args);

}  // namespace mv
