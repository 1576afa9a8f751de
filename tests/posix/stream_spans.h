// Where each stream of a media file starts and ends, as Debian's ffprobe reads them.
#pragma once

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <map>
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

// The longest stretch any audio track of a file leaves between the end of one AAC frame (1,024 samples
// at 48 kHz) and the next one's timestamp: sound that a player counting samples plays early after it.
inline double largest_sound_gap(const std::string& file) {
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=stream_index,pts_time",
              "-of", "csv=p=0", file};
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return 1e9;
    std::istringstream out(p->read_stdout_all());
    p->wait_for(std::chrono::seconds(60));
    std::map<int, double> last;
    double largest = 0;
    for (std::string line; std::getline(out, line);) {
        int stream = 0;
        double pts = 0;
        if (std::sscanf(line.c_str(), "%d,%lf", &stream, &pts) != 2) continue;
        if (const auto it = last.find(stream); it != last.end()) largest = std::max(largest, pts - it->second - 1024.0 / 48000.0);
        last[stream] = pts;
    }
    return largest;
}

}  // namespace mv::test
