#include "audio/audio.h"

namespace mv {

void send_audio_command(AudioCommand command) {
    if (auto sender = AUDIO_SENDER.get()) sender->send(std::move(command));
}

void run_audio_engine(Mixer mixer, Receiver<AudioCommand> commands) {
    // The audio sessions arrive with the mixer proper; until then the engine keeps its copy of the
    // mixer settings current and answers every snapshot with an empty one.
    for (;;) {
        AudioCommand command = commands.recv();
        if (auto* snap = std::get_if<AudioCommand::Snapshot>(&command.message)) {
            snap->reply.send(MixerSnapshot{});
        } else if (auto* update = std::get_if<AudioCommand::Update>(&command.message)) {
            mixer = std::move(update->mixer);
        }
    }
}

}  // namespace mv
