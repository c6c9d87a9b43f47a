/*
 * Registers the classes of ten libraries in one registry and looks up each implementation the
 * class table lists, to count the gaps without failing on them.
 */
#include "codecs/CodecsClasses.h"
#include "controls/ControlsClasses.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/module/KernelClasses.h"
#include "media/MediaClasses.h"
#include "mediaproc/MediaprocClasses.h"
#include "net/NetClasses.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "tvclient/TvclientClasses.h"
#include "ui/UiClasses.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace quellar;

// Information, not a check: the class-table classes that no linked library registers yet, printed
// and recorded as properties of the test's result.
TEST(ClassCoverage, ReportsTheClassesNoLibraryRegistersYet)
{
    ClassRegistry registry;
    RegisterKernelClasses(registry);
    RegisterServicesClasses(registry);
    RegisterPlatformClasses(registry);
    RegisterCodecsClasses(registry);
    RegisterNetClasses(registry);
    RegisterMediaClasses(registry);
    RegisterMediaprocClasses(registry);
    RegisterUiClasses(registry);
    RegisterControlsClasses(registry);
    RegisterTvclientClasses(registry);
    int32_t missing = 0;
    for (const ClassTableEntry& entry : kClassTable) {
        // Implementations of one id are numbered from 0 and looked up separately: an entry with
        // two is asked for index 0 and index 1, and either can be missing alone.
        for (int32_t index = 0; index < entry.implementations; ++index) {
            if (!registry.Find(entry.id, index)) {
                std::printf("  not registered: %d/%d %s\n", entry.id, index, ClassTableName(entry, index));
                ++missing;
            }
        }
    }
    // The registered count is the table's total less the gaps, so a class registered outside the
    // table does not raise it.
    std::printf("%d of %d classes registered\n", kClassTableImplementations - missing, kClassTableImplementations);
    RecordProperty("registered", kClassTableImplementations - missing);
    RecordProperty("not_registered", missing);
}
