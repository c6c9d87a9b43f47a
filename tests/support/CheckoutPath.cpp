/*
 * Joins relative onto the configured root; an absolute path would replace the root.
 */
#include "tests/support/CheckoutPath.h"

namespace quellar::testing {

std::filesystem::path CheckoutPath(std::string_view relative)
{
    return std::filesystem::path(QUELLAR_CHECKOUT_DIR) / relative;
}

} // namespace quellar::testing
