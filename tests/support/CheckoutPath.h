#pragma once

#include <filesystem>
#include <string_view>

namespace quellar::testing {

// A file of the checkout the tests read (fixtures, seeds, scripts), from its path below the
// checkout's root: "tests/codecs/fixtures/h264/baseline.h264". The root is the one the build was
// configured from, so a test finds its files from any build folder; never __FILE__ (ccache makes
// it relative) nor the test binary's place (the build folder may lie outside the checkout).
std::filesystem::path CheckoutPath(std::string_view relative);

} // namespace quellar::testing
