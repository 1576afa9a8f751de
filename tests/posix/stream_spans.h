// Where each stream of a media file starts and ends, as Debian's ffprobe reads them.
#pragma once

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mv::test {

struct StreamSpan {
    std::string type;
    double start = 0, end = 0;
};

inline std::vector<StreamSpan> stream_spans(const std::string& file) {
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type,start_time,duration", "-of",
              "csv=p=0", file};
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return {};
    std::istringstream out(p->read_stdout_all());
    p->wait_for(std::chrono::seconds(30));
    std::vector<StreamSpan> spans;
    for (std::string line; std::getline(out, line);) {
        char type[16] = {};
        double start = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%15[a-z],%lf,%lf", type, &start, &duration) != 3) continue;
        spans.push_back({type, start, start + duration});
    }
    return spans;
}

}  // namespace mv::test
