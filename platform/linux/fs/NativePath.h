#pragma once

#include "kernel/string/QuellarString.h"

#include <optional>
#include <string>

namespace quellar::host {

// The folder that stands for the device's root: <application-data folder>QuellarTV/.
std::string DeviceRoot();

// The file name of a URL text, converted losslessly (code page 0). Null for a null text or one
// that holds a 0 unit, which would otherwise cut the name short.
std::optional<std::string> PlainPathOf(const QuellarUString* text);

// As PlainPathOf, with the device's conventions: "\" reads as "/", and a rooted path whose first
// element begins with "QuellarTV_" lies in the device root.
struct DevicePath {
    std::string path;
    bool inDeviceRoot = false;
};
std::optional<DevicePath> DevicePathOf(const QuellarUString* url);

// The existing file or folder whose components match the path's without regard to ASCII case,
// the lowest name in byte order where several do; null when none does. The path itself when it
// exists.
std::optional<std::string> FindIgnoringCase(const std::string& path);

} // namespace quellar::host
