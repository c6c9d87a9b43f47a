/*
 * Gives tests a services library that keeps its data in a temporary folder, with pictures that are
 * plain bytes and need no image code. PictureOf wraps bytes as a picture directly, while bytes
 * read from a stream become a picture through FakePictureDecoder, which SetUp registers in a test
 * module. The data folder, the clock and that module are set before the base SetUp runs, and
 * TearDown undoes them after the base is done. The free functions turn buffers, strings and files
 * into values that compare with ==.
 */
#pragma once

#include "kernel/services/Create.h"
#include "services/PictureCodecInterfaces.h"
#include "services/filesettings/FileId.h"
#include "services/filesettings/FileRecordBank.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/TestModule.h"
#include "tests/support/Utf8Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quellar::testing {

// A picture that is only its file bytes.
class FakePicture final
    : public ObjectBase
    , public PictureJob {
public:
    // Bases are built in declaration order, so ObjectBase is complete before PictureJob receives
    // the reference block.
    explicit FakePicture(QuellarPtr<DataBufferInterface> data)
        : PictureJob(ownRefBlock())
        , data_(std::move(data))
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == PictureJob::kId || id == kAnyInterfaceId ? static_cast<PictureJob*>(this) : nullptr;
    }
    int32_t GetWidth() override { return 1; }
    int32_t GetHeight() override { return 1; }
    // Clears out, so a caller gets null instead of an old surface. The pixels are never produced.
    QuellarPtr<ImageSurfaceInterface>& Decode(QuellarPtr<ImageSurfaceInterface>& out) override { return out = nullptr; }
    QuellarPtr<DataBufferInterface>& GetData(QuellarPtr<DataBufferInterface>& out) override { return out = data_; }

private:
    const QuellarPtr<DataBufferInterface> data_;
};

// Accepts what begins like a JPEG or PNG file, as the real decoders would by their signatures.
class FakePictureDecoder final
    : public ObjectBase
    , public PictureDecoder
    , public ClassInfoView<"FakePictureDecoder", PictureDecoder::kId> {
public:
    FakePictureDecoder()
        : PictureDecoder(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == PictureDecoder::kId || id == kAnyInterfaceId)
            return static_cast<PictureDecoder*>(this);
        return AnswerClassInfo(id);
    }
    // Clears out first, so each early return hands back null. The size test must come before the
    // signature test, which reads bytes[0] and bytes[1]. Two bytes decide: "\xFF\xD8icon" is
    // accepted although nothing after the signature is an image.
    QuellarPtr<PictureJob>& Open(QuellarPtr<PictureJob>& out, InterfaceView* stream) override
    {
        out = nullptr;
        auto data = Create<DataBufferInterface>();
        if (!data || data->ReadAll(stream) < 0 || data->GetDataSize() < 2)
            return out;
        const uint8_t* bytes = data->GetData();
        if ((bytes[0] == 0xFF && bytes[1] == 0xD8) || (bytes[0] == 0x89 && bytes[1] == 'P'))
            out = QuellarPtr<PictureJob>(new FakePicture(data));
        return out;
    }
};

// Null becomes "<null>", so a failed comparison tells an absent string from an empty one.
inline std::u16string Text(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), static_cast<size_t>(text->length())) : std::u16string(u"<null>");
}

inline std::u16string Text(const UStringPtr& text)
{
    return Text(text.get());
}

inline QuellarPtr<DataBufferInterface> BufferOf(const std::string& bytes)
{
    auto buffer = Create<DataBufferInterface>();
    buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

// A null buffer and an empty one both give "", so test the pointer itself where the difference
// matters.
inline std::string BytesOf(DataBufferInterface* buffer)
{
    return buffer && buffer->GetDataSize() > 0
        ? std::string(reinterpret_cast<const char*>(buffer->GetData()), static_cast<size_t>(buffer->GetDataSize()))
        : std::string();
}

// Takes any bytes without a signature check. Bytes meant to be read back through
// FakePictureDecoder must still begin with one of its two signatures.
inline QuellarPtr<PictureJob> PictureOf(const std::string& bytes)
{
    return QuellarPtr<PictureJob>(new FakePicture(BufferOf(bytes)));
}

// A file that cannot be opened reads as "", the same as an empty file.
inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The document's text after the byte-order mark, as UTF-16 units.
inline std::u16string DocumentText(const std::string& bytes)
{
    // Starts at 2 to step over the mark and joins low byte first: 3C 00 becomes 0x003C, '<'. An
    // odd last byte is dropped.
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    return text;
}

// A services object whose application-data folder is a fresh temporary folder (the platform's
// application folders follow QUELLAR_DATA_DIR), with a picture decoder that knows JPEG and PNG
// signatures.
class FileBankFixture : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name into this array, so it must be writable and not a pointer
        // to a literal.
        char pattern[] = "/tmp/quellar-banks-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("QUELLAR_DATA_DIR", dir_.c_str(), 1);
        clock.SetWall(kStart);
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(PictureDecoder::kId, &MakeObject<FakePictureDecoder>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
        ServicesLibraryFixture::SetUp();
    }
    void TearDown() override
    {
        // The base goes first, while the folder and the variable still exist for anything it does
        // on the way down.
        ServicesLibraryFixture::TearDown();
        unsetenv("QUELLAR_DATA_DIR");
        // With an error code remove_all reports failure without throwing, so a leftover folder
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path InfoDir() const { return dir_ / "QuellarTV" / "QuellarTV_FileInfo"; }
    std::filesystem::path SettingsDir() const { return dir_ / "QuellarTV_FileSettings"; }

    // 2026-01-01 00:00 UTC.
    static constexpr int64_t kStart = 1767225600000;
    std::filesystem::path dir_;
};

} // namespace quellar::testing
