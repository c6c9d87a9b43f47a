#pragma once

#include "kernel/string/StringConstructorInterface.h"

#include <string_view>

namespace quellar {

// The address a page opens a channel's live preview at: the stream's URL with the client's query
// values "brand", "platformid" and "comment" ("View: <view>. " and the static system text), in
// that order. A stream that does not parse as a URL is opened as it is, and `parsed` says so.
UStringPtr PreviewAddress(QuellarUString* stream, std::u16string_view view, bool* parsed);

} // namespace quellar
