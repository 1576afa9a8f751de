// Provides: the mixer facility over the in-memory stand-in table; with MIREVOLT_MIXER_STAND_IN naming a JSON
// file, the table is filled from it at open and every level and mute the engine sets is written back to it.
// Leaves out: any real sound system; changes made to the file after the open are not read.
#include "platform/mixer_backend.h"

#include <mutex>
#include <vector>

#include "json/value.h"
#include "json/write.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/mixer_table.h"

namespace mv::platform {

namespace {

constexpr const char* kStandInFile = "MIREVOLT_MIXER_STAND_IN";

const char* state_name(SessionState state) {
    switch (state) {
        case SessionState::active: return "active";
        case SessionState::expired: return "expired";
        default: return "inactive";
    }
}

double number_of(const json::Value* v, double fallback) {
    if (!v || v->kind() != json::Value::Kind::number) return fallback;
    const auto& n = v->number();
    switch (n.kind) {
        case json::Number::Kind::u64: return static_cast<double>(n.u);
        case json::Number::Kind::i64: return static_cast<double>(n.i);
        default: return n.f;
    }
}

bool bool_of(const json::Value* v) { return v && v->kind() == json::Value::Kind::boolean && v->as_bool(); }

// A process as the file names it; written back as read, since the table only ever reads processes.
struct FileProcess {
    std::uint32_t pid = 0;
    MixerTable::Process process;
};

// The file's processes, sessions and microphone; a file that can't be read or parsed fills nothing.
// Returns the processes it read.
std::vector<FileProcess> fill_from_file(MixerTable& table, const std::string& path) {
    std::vector<FileProcess> read_processes;
    const auto read = read_file(path);
    if (read.kind != ReadOutcome::Kind::ok) return read_processes;
    auto doc = json::parse_value(read.bytes);
    if (!doc) return read_processes;
    if (const auto* processes = doc->find("processes")) {
        for (const auto& p : processes->elements()) {
            const auto* image = p.find("image");
            FileProcess process{static_cast<std::uint32_t>(number_of(p.find("pid"), 0)),
                                {image && image->kind() == json::Value::Kind::string ? image->string() : "",
                                 static_cast<std::uint64_t>(number_of(p.find("started"), 0))}};
            table.set_process(process.pid, process.process);
            read_processes.push_back(std::move(process));
        }
    }
    if (const auto* sessions = doc->find("sessions")) {
        for (const auto& s : sessions->elements()) {
            MixerTable::Session session;
            session.pid = static_cast<std::uint32_t>(number_of(s.find("pid"), 0));
            const auto* state = s.find("state");
            const std::string state_text = state && state->kind() == json::Value::Kind::string ? state->string() : "";
            session.state = state_text == "expired"    ? SessionState::expired
                            : state_text == "inactive" ? SessionState::inactive
                                                       : SessionState::active;
            session.system_sounds = bool_of(s.find("system_sounds"));
            const auto* peak = s.find("peak");
            session.peak = peak && peak->is_null() ? std::nullopt
                                                   : std::optional(static_cast<float>(number_of(peak, 0.0)));
            session.volume = static_cast<float>(number_of(s.find("volume"), 1.0));
            session.muted = bool_of(s.find("muted"));
            table.add_session(session);
        }
    }
    if (const auto* mic = doc->find("mic"); mic && mic->kind() == json::Value::Kind::object) {
        table.set_microphone(MixerTable::Mic{static_cast<float>(number_of(mic->find("volume"), 1.0)),
                                             bool_of(mic->find("muted")),
                                             static_cast<float>(number_of(mic->find("peak"), 0.0))});
    }
    return read_processes;
}

// The processes as read, every session with its level and mute, and the microphone, replacing the
// file in one move: a later start on the same file finds the same applications.
void write_to_file(const MixerTable& table, const std::vector<FileProcess>& processes, const std::string& path) {
    json::Writer w(json::Writer::Layout::compact);
    w.begin_object();
    w.key("processes");
    w.begin_array();
    for (const FileProcess& p : processes) {
        w.begin_object();
        w.field_u64("pid", p.pid);
        w.field_string("image", p.process.image_path);
        w.field_u64("started", p.process.started);
        w.end_object();
    }
    w.end_array();
    w.key("sessions");
    w.begin_array();
    for (std::size_t i = 0; i < table.session_count(); ++i) {
        const auto s = table.session(i);
        w.begin_object();
        w.field_u64("pid", s.pid);
        w.field_string("state", state_name(s.state));
        w.field_bool("system_sounds", s.system_sounds);
        if (s.peak) w.field_f32("peak", *s.peak);
        else {
            w.key("peak");
            w.value_null();
        }
        w.field_f32("volume", s.volume);
        w.field_bool("muted", s.muted);
        w.end_object();
    }
    w.end_array();
    w.key("mic");
    if (const auto mic = table.microphone()) {
        w.begin_object();
        w.field_f32("volume", mic->volume);
        w.field_bool("muted", mic->muted);
        w.field_f32("peak", mic->peak);
        w.end_object();
    } else {
        w.value_null();
    }
    w.end_object();
    const std::string tmp = path + ".tmp";
    auto file = WriteFile::create(tmp);
    if (!file || !file->write_all(w.text()) || !file->close()) return;
    rename_replace(tmp, path);
}

}  // namespace

MixerOpening open_mixer_backend(std::function<void()> on_session_created) {
    auto& table = stand_in_mixer_table();
    const auto file = get_env(kStandInFile);
    if (file.state == EnvState::present && !file.value.empty()) {
        static std::once_flag filled;
        std::call_once(filled, [&] {
            auto processes = fill_from_file(table, file.value);
            table.on_change([&table, processes = std::move(processes), path = file.value] {
                write_to_file(table, processes, path);
            });
        });
    }
    return MixerOpening{table.connect(std::move(on_session_created))};
}

}  // namespace mv::platform
