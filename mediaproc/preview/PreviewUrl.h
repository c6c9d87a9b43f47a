#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// The URL a preview item opens. A network URL asks the server for a preview stream ("preview" =
// "on"), without B-frames when the item decodes without them ("bframes" = "off"); a text that
// does not parse as a network URL is opened unchanged.
UStringPtr PreviewUrl(const QuellarUString* text, bool bframesOff);

} // namespace quellar
