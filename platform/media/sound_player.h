// Asynchronous playback of WAV files on the desktop's default sound output.
#pragma once

#include <string>

namespace kelvo::media {

// Starts playing the sound file at `path` (UTF-8; a relative path counts from the program's
// directory, see ResolveSoundPath) and returns at once, from any thread, with no event loop needed on the caller's.
// Reading, decoding and playing happen on the media thread. Nothing is reported: a missing or
// unreadable file, no sound server, or a full request queue just means no sound.
//
// A file that is still playing is not started again, so an alarm requested on every poll cycle
// plays over and over without piling up copies of itself; different files play at the same time,
// at most kMaxSoundsPlaying of them. An empty path does nothing. Needs a QCoreApplication.
void PlaySoundFile(std::string path);

inline constexpr int kMaxSoundsPlaying = 8;

// Sounds whose playback is under way, for tests and diagnostics; any thread.
int SoundsPlaying();

} // namespace kelvo::media
