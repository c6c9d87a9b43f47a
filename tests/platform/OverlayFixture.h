/*
 * Runs the services on top of a platform context whose display driver reports each escape to the
 * fixture. SetUp builds the context, attaches the watcher and publishes the context before the
 * base class starts the services; TearDown undoes this in reverse. Tests prepare registry values
 * and switch-off files through the helpers, then look at the recorded escapes, which a mutex
 * guards.
 */
#pragma once

#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/types/FormatBlocks.h"
#include "mediaproc/MediaprocClasses.h"
#include "platform/linux/PlatformContext.h"
#include "tests/platform/DataFolderFixture.h"
#include "ui/UiClasses.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace quellar::testing {

// Services with every class the overlays and the video renderer use, a platform
// context whose display driver emulates overlays when the test asks for it, and the escapes that
// reached the driver.
class OverlayFixture : public DataFolderFixture {
protected:
    struct Escape {
        int32_t code;
        std::vector<uint8_t> record;

        // Counts in little-endian 32-bit words: Word(2) reads bytes 8 to 11. Nothing checks the
        // length, so the record must hold at least 4 * n + 4 bytes.
        uint32_t Word(int32_t n) const { return LE::U32(record.data() + 4 * n); }
    };

    explicit OverlayFixture(bool emulated = true)
        : emulated_(emulated)
    {
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
        RegisterMediaprocClasses(registry);
        RegisterUiClasses(registry);
    }

    void SetUp() override
    {
        // The variable is set just for the construction of the context and removed right after, so
        // a later context in this process does not inherit the choice.
        if (emulated_)
            setenv("QUELLAR_EMULATE_OVERLAY", "1", 1);
        else
            unsetenv("QUELLAR_EMULATE_OVERLAY");
        context_ = std::make_unique<PlatformContext>();
        unsetenv("QUELLAR_EMULATE_OVERLAY");
        // The watcher captures this fixture, so it must not be called once the fixture is gone. A
        // null input is kept as an empty record, and the bytes are copied because the driver's
        // buffer is only borrowed here.
        context_->overlayDriver().SetEscapeWatcher([this](int32_t code, const uint8_t* input, int32_t size) {
            std::lock_guard guard(escapesLock_);
            escapes_.push_back({code, input ? std::vector<uint8_t>(input, input + size) : std::vector<uint8_t>()});
        });
        SetStartupInstance(context_.get());
        DataFolderFixture::SetUp();
    }

    void TearDown() override
    {
        // The services stop while the context still exists, and the startup pointer is cleared
        // before the object it points to is destroyed.
        DataFolderFixture::TearDown();
        SetStartupInstance(nullptr);
        context_.reset();
    }

    std::vector<Escape> Escapes()
    {
        // Returns a copy made under the lock, so a test can walk it while further escapes arrive.
        std::lock_guard guard(escapesLock_);
        return escapes_;
    }
    std::vector<int32_t> EscapeCodes(size_t from = 0)
    {
        std::vector<int32_t> codes;
        for (const Escape& escape : Escapes())
            codes.push_back(escape.code);
        // A start past the end is clamped: with 3 codes, from = 5 gives an empty list instead of
        // an invalid iterator.
        return std::vector<int32_t>(codes.begin() + std::min(from, codes.size()), codes.end());
    }
    size_t CountOf(int32_t code)
    {
        size_t count = 0;
        for (const Escape& escape : Escapes())
            count += escape.code == code ? 1 : 0;
        return count;
    }

    // A registry value: `name` with its type's extension under `key`.
    void WriteValue(std::u16string_view key, std::u16string_view name, const std::vector<uint8_t>& bytes)
    {
        const auto files = Create<FileSystemInterface>();
        const auto create = QueryAs<FileCreateInterface>(files);
        // A failed ASSERT leaves only this helper; the calling test carries on with the value
        // unwritten.
        ASSERT_TRUE(files && create);
        ASSERT_EQ(files->CreateFolderPath(U(key).get()), 0);
        QuellarPtr<WriteStreamInterface> writer;
        // Key and name are joined as they are, so the key must end in a slash.
        create->Create(writer, U(std::u16string(key) + std::u16string(name)).get(), 3);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->Write(bytes.data(), int32_t(bytes.size())), 0);
        if (const auto flush = QueryAs<FlushInterface>(writer))
            flush->Flush();
    }
    void WriteDword(std::u16string_view key, std::u16string_view name, uint32_t value)
    {
        std::vector<uint8_t> bytes(4);
        // Stored as four little-endian bytes: 1 becomes 01 00 00 00.
        LE::Put32(bytes.data(), value);
        WriteValue(key, std::u16string(name) + u".dword", bytes);
    }
    void SetTvOut(uint32_t on) { WriteDword(u"registry://HKEY_LOCAL_MACHINE/Software/HTC/TvOut/", u"FunctionEnable", on); }
    void SetColorKey(uint32_t colorRef)
    {
        WriteDword(u"registry://HKEY_LOCAL_MACHINE/Software/HTC/DirectShow/", u"ColorKey", colorRef);
    }
    // A file of the device root, "\QuellarTV_<name>": the switch-off and override files.
    void WriteSwitchOffFile(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(folder_ + "QuellarTV");
        std::ofstream(folder_ + "QuellarTV/QuellarTV_" + name, std::ios::binary) << text;
    }
    void RemoveSwitchOffFile(const std::string& name) { std::filesystem::remove(folder_ + "QuellarTV/QuellarTV_" + name); }

    VirtualDisplay& display() { return context_->display(); }
    PlatformContext& context() { return *context_; }

private:
    const bool emulated_;
    std::unique_ptr<PlatformContext> context_;
    std::mutex escapesLock_;
    std::vector<Escape> escapes_;
};

} // namespace quellar::testing
