#pragma once

namespace quellar {

// Whether the text file at `path` (a device path such as "\QuellarTV_DShowDecoder") exists and its
// UTF-8 text is exactly "0": the switch-off test of the platform's hardware paths.
bool IsFileTextZero(const char16_t* path);

} // namespace quellar
