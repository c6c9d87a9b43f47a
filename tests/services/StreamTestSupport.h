#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quellar::testing {

} // namespace quellar::testing
