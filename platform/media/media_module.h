// The sounds and the desktop's opening of files for the alarm actions, as the program calls them.
// The work is done by the media module, libKelvoMedia.so in the program's directory, which holds
// sound_player.h and file_opener.h with Qt Multimedia, libsndfile and GIO behind them: those
// libraries and the dozens they need are loaded the first time a sound is played or a file opened,
// not with the program, whose first window does not wait for them.
//
// Without a usable module (missing, unreadable, from another build) no sound is played and nothing
// is opened, as for a sound that cannot be played, and the program goes on; one line on the
// standard error says why. The module is looked for once, by its fixed name beside the program,
// never by a name from outside.
#pragma once

#include <string>

namespace kelvo::media_module {

// media::PlaySoundFile of the module (sound_player.h); safe from any thread.
void PlaySoundFile(std::string path);

// media::OpenPath of the module (file_opener.h); safe from any thread.
void OpenPath(std::string path);

// media::SoundsPlaying of the module; 0 without it. Loads the module, for tests and diagnostics.
int SoundsPlaying();

// Whether the module is loaded and usable, loading it on the first call.
bool Available();

} // namespace kelvo::media_module
