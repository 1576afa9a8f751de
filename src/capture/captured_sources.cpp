/*
 * Keeps the heard-applications list under its mutex: each note refreshes or appends one entry per
 * stem and name, a read returns the names heard at or after a time, and clearing empties it.
 */
#include "capture/captured_sources.h"

#include <algorithm>

namespace mv {

void CapturedSources::note_heard(Stem stem, const std::vector<std::string>& names, std::uint64_t when) {
    std::lock_guard guard(lock);
    for (const std::string& name : names) {
        // A linear search per name, so a name given twice in one call still leaves a single entry,
        // stamped `when`.
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const CapturedSource& s) { return s.stem == stem && s.name == name; });
        if (it != list.end())
            it->last_heard = when;
        else
            list.push_back(CapturedSource{name, stem, when});
    }
}

std::vector<std::string> CapturedSources::names_heard_since(Stem stem, std::uint64_t since) {
    std::lock_guard guard(lock);
    std::vector<std::string> names;
    for (const CapturedSource& s : list)
        if (s.stem == stem && s.last_heard >= since) names.push_back(s.name);
    return names;
}

void CapturedSources::clear() {
    std::lock_guard guard(lock);
    list.clear();
}

}  // namespace mv
