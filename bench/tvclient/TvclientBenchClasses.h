#pragma once

// The classes every benchmark of this binary needs. The binary shares the services object that the
// first benchmark to run makes, so they all register the same list.

#include "codecs/CodecsClasses.h"
#include "kernel/module/ClassRegistry.h"
#include "media/MediaClasses.h"
#include "net/NetClasses.h"
#include "tests/tvclient/ModelFakes.h"
#include "tvclient/TvclientClasses.h"
#include "ui/UiClasses.h"

namespace quellar {

// The content model's loader is the tests' threadless one, so that its benchmark measures the
// model's own work on real row records.
inline void RegisterTvclientBenchClasses(ClassRegistry& registry)
{
    RegisterMediaClasses(registry);
    RegisterNetClasses(registry);
    RegisterCodecsClasses(registry);
    RegisterUiClasses(registry);
    RegisterTvclientClasses(registry);
    registry.Register<testing::FakeThumbLoader>(BrowserThumbLoaderInterface::kId, 0);
}

} // namespace quellar
