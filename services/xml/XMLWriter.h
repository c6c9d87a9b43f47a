#pragma once

#include "services/xml/XMLInterfaces.h"

namespace quellar {

class QuellarXMLTag;

// Writes elements as TAB-indented text whose lines end in CR LF, escaped so that the reader gets
// back exactly what was written, white space included. An element with text of its own is
// written on one line, its child elements inside it too: indentation there would become text.
namespace XMLWriter {

// Byte-order mark and declaration of the code page, then the element.
ResultCode Save(QuellarXMLTag& tag, InterfaceView* stream, int32_t codePage, int32_t mode);
// The element and its subtree at an indentation level; the sink's first failure ends it.
ResultCode Write(QuellarXMLTag& tag, TextSinkInterface& sink, int32_t level, int32_t mode);

} // namespace XMLWriter

} // namespace quellar
