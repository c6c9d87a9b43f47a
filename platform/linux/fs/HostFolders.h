#pragma once

#include <string>
#include <vector>

namespace quellar::host {

// The program's folders on this host, as UTF-8 paths ending in "/".
// The application folder: $QUELLAR_APP_DIR when set, else the folder of /proc/self/exe.
std::string ApplicationFolder();
// The application-data folder: $QUELLAR_DATA_DIR when set, else $XDG_DATA_HOME, else
// ~/.local/share/.
std::string ApplicationDataFolder();
// The executable's full path (/proc/self/exe); empty when it cannot be read.
std::string ModulePath();
// The user's home folder ($HOME), ending in "/"; "/" when unknown.
std::string HomeFolder();
// The folders whose font files the device bitmap's fonts come from: the colon-separated list in
// $QUELLAR_FONT_DIRS when set, else /usr/share/fonts/truetype/dejavu/.
std::vector<std::string> FontFolders();
// Appends "/" when the text does not end in one.
std::string WithTrailingSlash(std::string path);

} // namespace quellar::host
