/*
 * Checks two contracts of the archive and translation classes: the virtual slot number of each
 * listed interface method, and the creation of each listed class by interface id and name. The
 * second test creates every class twice to learn whether instances are shared, then creates some
 * again by interface id and index. Both tests run on the same fixture, which supplies the services
 * used for creation by name.
 */
#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/services/Create.h"
#include "kernel/text/ExtensionParserInterface.h"
#include "kernel/text/InternationalizerInterface.h"
#include "services/text/TranslationTableLoaderInterface.h"
#include "services/zip/ArchiveInterfaces.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

using ArchiveAndTranslationClasses = ServicesLibraryFixture;

} // namespace

TEST_F(ArchiveAndTranslationClasses, OperationsSitInTheirNumberedSlots)
{
    // Numbering restarts with each interface, so 2 recurs. Adding or reordering virtual methods
    // ahead of a listed one shifts its number and breaks callers built against the old layout.
    ExpectSlots({
        Slot("ArchiveExtractor::OpenEntry", &ArchiveExtractorInterface::OpenEntry, 2),
        Slot("ArchiveExtractor::Open", &ArchiveExtractorInterface::Open, 3),
        Slot("ArchiveExtractor::ExtractToDataBuffer", &ArchiveExtractorInterface::ExtractToDataBuffer, 4),
        Slot("ArchiveExtractorManager::ExtractMember", &ArchiveExtractorManagerInterface::ExtractMember, 2),
        Slot("Internationalizer::Load", &InternationalizerInterface::Load, 2),
        Slot("Internationalizer::Clear", &InternationalizerInterface::Clear, 3),
        Slot("Internationalizer::Translate", &InternationalizerInterface::Translate, 4),
        Slot("TranslationTableLoader::Load", &TranslationTableLoaderInterface::Load, 2),
        Slot("ExtensionParser::GetExtension", &ExtensionParserInterface::GetExtension, 2),
    });
}

TEST_F(ArchiveAndTranslationClasses, ClassTableFindsEachClassByName)
{
    struct Entry {
        InterfaceId id;
        const char* name;
        // True expects two creations to yield the same pointer, false expects two distinct
        // objects.
        bool shared;
    };
    // Both table loaders use id 751, so only the name tells those rows apart.
    const Entry entries[] = {
        { 90, "ZipFS", true },
        { 752, "ZipArchiveExtractor", false },
        { 753, "ArchiveExtractorManager", true },
        { 104, "ExtensionParser", true },
        { 750, "Internationalizer", true },
        { 751, "TTBInternationalizationTableLoader", false },
        { 751, "STBInternationalizationTableLoader", false },
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        QuellarPtr<> first;
        services().CreateInstanceByName(first, entry.id, entry.name);
        // A failed ASSERT ends the whole test, so later rows and the index checks below are
        // skipped.
        ASSERT_TRUE(first);
        const auto info = QueryAs<ClassInfoInterface>(first);
        ASSERT_TRUE(info);
        EXPECT_STREQ(info->GetClassName(), entry.name);
        EXPECT_EQ(info->GetPrimaryInterfaceId(), entry.id);
        EXPECT_TRUE(first->QueryInterface(entry.id));
        QuellarPtr<> second;
        services().CreateInstanceByName(second, entry.id, entry.name);
        // Since first still holds its object here, a new instance cannot reuse that address and
        // pass for a shared one.
        EXPECT_EQ(first.get() == second.get(), entry.shared);
    }
    // ZipFS is the first driver, the TTB loader the first loader.
    const auto zip = QueryAs<ClassInfoInterface>(Create<FileSystemDriverInterface>(FileSystemDriverInterface::kId, 0));
    ASSERT_TRUE(zip);
    EXPECT_STREQ(zip->GetClassName(), "ZipFS");
    const auto ttb = QueryAs<ClassInfoInterface>(Create<TranslationTableLoaderInterface>(751, 0));
    // Index 1 under the same id must give the STB loader, so swapping the two loaders' order fails
    // the name checks below.
    const auto stb = QueryAs<ClassInfoInterface>(Create<TranslationTableLoaderInterface>(751, 1));
    ASSERT_TRUE(ttb && stb);
    EXPECT_STREQ(ttb->GetClassName(), "TTBInternationalizationTableLoader");
    EXPECT_STREQ(stb->GetClassName(), "STBInternationalizationTableLoader");
}
