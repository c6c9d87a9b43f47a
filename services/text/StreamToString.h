#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/string/StringConverterInterface.h"
#include "services/text/TextStreamInterfaces.h"

namespace quellar {

// Reads a stream as text: finds its byte-order mark, knows which code pages have characters of
// several bytes, and hands the text out character by character or in bounded pieces. Any byte
// sequence decodes without failing a read. Not locked: one thread uses an instance at a time.
class StreamToString final
    : public ObjectBase
    , public StreamToStringInterface
    , public StreamSourceInterface
    , public StreamOriginInterface
    , public ClassInfoView<"StreamToString", StreamToStringInterface::kId> {
public:
    // A source that cannot step back this far is read through a back buffer.
    static constexpr int32_t kLookBehind = 8;
    static constexpr int32_t kChunk = 20'480;

    StreamToString();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    char16_t ReadChar() override;
    UStringPtr& ReadText(UStringPtr& out, int32_t count) override;
    UStringPtr& ReadText(UStringPtr& out, int32_t minimum, int32_t maximum) override;
    ResultCode SetCodePage(int32_t codePage) override;
    int32_t GetCodePage() override;
    ResultCode Reserved() override { return NotImplementedStub(); }

    ResultCode SetSource(InterfaceView* stream) override;
    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;

private:
    void Reset();
    // The chunk buffer of block reads; false when memory ran out.
    bool HasScratch();
    bool IsUtf8Family() const;
    void UseCodePage(int32_t codePage);
    // Looks for a byte-order mark once per source.
    void CheckMark();
    // Reads until `size` bytes came, a read fails or a read delivers nothing; how many came.
    int32_t ReadUpTo(uint8_t* buffer, int32_t size);
    bool StartsCharacter(uint8_t byte);
    bool ContinuesCharacter(uint8_t byte);
    UStringPtr& ReadUtf16(UStringPtr& out, int32_t maximum);
    UStringPtr& ReadMultiByte(UStringPtr& out, int32_t minimum, int32_t maximum);
    // The raw bytes of one pass into `raw`, at most `limit` (-1: no limit) and the rest of a cut
    // character; false when nothing came.
    bool ReadPass(QuellarMemBlock& raw, int32_t limit);
    // The whole rest of a stream that tells its size, in one piece; false when it cannot.
    bool ReadWholeRest(QuellarMemBlock& raw);

    const QuellarPtr<StringConverterInterface> converter_;
    const QuellarPtr<StringConstructorInterface> constructor_;
    const QuellarPtr<CodePageInfoInterface> codePages_;
    QuellarMemBlock scratch_;
    QuellarPtr<RewindableStreamInterface> reader_;
    int32_t codePage_ = CodePage::kNone;
    bool attached_ = false;
    bool markTested_ = false;
    bool variableLength_ = false;
};

} // namespace quellar
