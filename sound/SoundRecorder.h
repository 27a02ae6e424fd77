#pragma once
#include <string>
#include <vector>

// The system's capture devices (microphones and other inputs, not the
// monitors of outputs), as the sound server lists them.
class SoundRecorder {
public:
    // Texts in pairs, one pair per device in the server's order: the key
    // (32 upper-case hexadecimal digits derived from the device's name, the
    // same on every run) and the description. Empty without a server.
    static std::vector<std::string> getSoundDevices();

    // The key of a device name.
    static std::string deviceKey(const std::string& deviceName);

    // The capture device name OpenAL opens for a key (or a description)
    // from the list: the name OpenAL gives that very device, so that of two
    // devices with one description each can be opened. Empty when no such
    // device is there.
    static std::string findCaptureDevice(const std::string& keyOrDescription);
};
