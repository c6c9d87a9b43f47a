#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/QuellarPtr.h"

#include <filesystem>
#include <string>

namespace quellar {

// Reads a records file: browser rows written for tests, as
//   <records>
//     <record kind="item" main="Channel One" text1="News" text2="18:00" flags="2" progress="40"
//       group="0" thumbnail="thumb.png"/>
//     <record kind="separator"/>
//     <record kind="group" main="Films"/>
//   </records>
// "kind" is "item" (the default), "separator" or "group"; numbers are decimal; "thumbnail" names a
// PNG file beside the records file. The rows are `QuellarMobileBrowserItem`s in file order. Null
// with the reason in `error` when the file cannot be read, is no records document, or a value is
// not what its attribute wants.
QuellarPtr<QuellarSmartArray> ReadBrowserRecords(const std::filesystem::path& path, std::string& error);

} // namespace quellar
