/*
 * Selects the capture device, then starts the sound object's recording.
 */
#include "sound/DsSound.h"

void DsSound::record(const std::string& dev) {
    Sound::setRecordDevice(dev);
    sound.record();
}
