/*
 * Fills the class table with this library's classes, one entry per interface id and index, so that
 * Create can make them from the id without naming the class.
 */
#include "tvclient/TvclientClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "tvclient/app/QuellarTV.h"
#include "tvclient/catalogue/ContentLocationRoot.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/service/QuellarTVClass.h"
#include "tvclient/service/QuellarTVProgram.h"
#include "tvclient/service/QuellarThumbEncoder.h"
#include "tvclient/service/QuellarThumbGenerator.h"

namespace quellar {

void RegisterTvclientClasses(ClassRegistry& registry)
{
    registry.Register<QuellarTVProgram>(TVProgramInterface::kId, 0);
    registry.Register<QuellarTVProgramDay>(TVProgramDayInterface::kId, 0);
    registry.Register<QuellarTVClass>(TVClassInterface::kId, 0);
    registry.Register<QuellarThumbEncoder>(ThumbEncoderInterface::kId, 0);
    registry.Register<QuellarThumbGenerator>(ThumbGeneratorInterface::kId, 0);
    // Two classes share this interface id and the index tells them apart. MakeModel in QuellarTV
    // asks for 0 for the catalogue and 1 for the second model.
    registry.Register<ContentLocationTV2>(ContentLocationInterface::kId, 0);
    registry.Register<ContentLocationTV3>(ContentLocationInterface::kId, 1);
    registry.Register<ContentLocationRoot>(LocationPathInterface::kId, 0);
    registry.Register<QuellarTV>(QuellarTVHost::kId, 0);
}

} // namespace quellar
