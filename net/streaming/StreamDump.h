#pragma once

#include "kernel/stream/StreamInterfaces.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quellar {

// The copy of a received stream that a source URL's "dump" value asks for. Source URLs come from
// the service catalogue, so the value may only name a file: a copy is made only while the local
// setting allows it, and only in the dump folder of the application data, under the value's base
// name. An existing file is never replaced: the name is counted up until it is free.
namespace streamdump {

// The setting: a 32-bit value, copies are made while it is not 0 (absent counts as 0).
inline constexpr std::u16string_view kSetting = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\StreamDump.dword";
// Below the application-data folder.
inline constexpr std::u16string_view kFolder = u"dumps/";
// The names tried before the copy is given up: the counting rule can come back to a name it tried.
inline constexpr int32_t kMostNames = 10'000;

// The file name the value may give in the dump folder: its last path element. Empty when that is
// empty, "." or "..", or when the value names a scheme or a drive (holds ':') or holds a control
// character.
std::u16string FileName(std::u16string_view value);
// The name tried when `name` exists: "a_3.b" gives "a_4.b", "a.b" gives "a_1.b", and a name
// without "." after its first "_" gets "_1.dmp" appended.
std::u16string NextName(std::u16string_view name);
// A new file for the copy that `value` asks for; null when copies are off, the value names no
// usable file, or no free name could be created.
QuellarPtr<WriteStreamInterface> Open(std::u16string_view value);

} // namespace streamdump

} // namespace quellar
