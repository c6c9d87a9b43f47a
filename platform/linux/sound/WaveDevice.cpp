/*
 * Turns a text choice, or a probe of the machine, into the device object that later opens streams.
 * Both functions only pick the backend; the stream format comes in with the device's Open.
 */
#include "platform/linux/sound/WaveDevice.h"

#include "platform/linux/sound/AlsaWaveDevice.h"
#include "platform/linux/sound/PacedWaveDevice.h"
#include "platform/linux/sound/SdlWaveDevice.h"

namespace quellar {

std::unique_ptr<WaveDevice> MakeWaveDevice(std::string_view choice)
{
    constexpr std::string_view kAlsaWith = "alsa:";
    constexpr std::string_view kWavFile = "wav:";
    if (choice == "alsa")
        return std::make_unique<AlsaWaveDevice>();
    // Only the first prefix is cut off, so "alsa:hw:0" names the PCM "hw:0". A bare "alsa:"
    // matches nothing and gives null.
    if (choice.starts_with(kAlsaWith) && choice.size() > kAlsaWith.size())
        return std::make_unique<AlsaWaveDevice>(std::string(choice.substr(kAlsaWith.size())));
    if (choice == "sdl")
        return std::make_unique<SdlWaveDevice>();
    if (choice == "null")
        return std::make_unique<NullWaveDevice>();
    if (choice.starts_with(kWavFile) && choice.size() > kWavFile.size())
        return std::make_unique<WavFileWaveDevice>(std::string(choice.substr(kWavFile.size())));
    return nullptr;
}

std::unique_ptr<WaveDevice> MakeDefaultWaveDevice()
{
    // The order is the preference; the null device needs no probe and ends the search.
    if (AlsaWaveDevice::CanOpen("default"))
        return std::make_unique<AlsaWaveDevice>();
    if (SdlWaveDevice::HasOutput())
        return std::make_unique<SdlWaveDevice>();
    return std::make_unique<NullWaveDevice>();
}

} // namespace quellar
