#pragma once

namespace quellar::version {

// What this build is, as the version record and the reports show it.
inline constexpr const char* kMajorText = "3";
inline constexpr const char* kMinorText = "1";
inline constexpr const char* kPart3Text = "0";
inline constexpr const char* kBuildText = "380";
inline constexpr const char* kPart5Text = "380";
inline constexpr const char* kVersionText = "3.1.380";
// Day.month.year hours:minutes:seconds, UTC.
inline constexpr const char* kBuildDateText = "10.07.2012 02:04:46";
inline constexpr const char* kProductText = "QuellarTVPPC";
inline constexpr const char* kEditionText = "prototype";

} // namespace quellar::version
