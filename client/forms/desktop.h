#pragma once
// The desktop services the client uses: sounds, opening addresses and files, file dialog filters.

#include <QString>

namespace forms {

// Plays a WAV file without waiting, through ALSA's aplay started without a shell. A missing file or
// a machine without aplay stays silent.
void playSoundFile(const QString& path);

// Opens an address, file or folder with the desktop's default program (xdg-open, argument vector
// only). Returns false when the opener could not be started.
bool openWithDesktop(const QString& target);

// Turns a filter in the "description|patterns|description|patterns" form the client's texts use
// into Qt's "description (patterns);;..." form; patterns separated by ';' become space separated.
QString qtFileFilter(const QString& pipeFilter);

}  // namespace forms
