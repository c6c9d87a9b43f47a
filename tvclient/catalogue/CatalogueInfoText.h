#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

class XMLTagInterface;

// The text of an element's "info" children, in the current language: an "info" gives its
// "message" attribute, unless the first of its "message" children whose "langid" is the
// translation of "LangID" has a "message" of its own. The last "info" child decides; null when
// there is none.
UStringPtr GetInfoText(XMLTagInterface* element);

} // namespace quellar
