#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConverterInterface.h"
#include "services/url/InetURLInterface.h"

#include <string>
#include <string_view>

namespace quellar {

// The URL of a network or stream scheme (107/0): user, password, host, port, path elements and
// query parameters, with the form encoding. Every operation takes the object's lock.
class InetURL final
    : public LockableObjectBase
    , public InetURLInterface
    , public CloneableInterface
    , public ClassInfoView<"InetURL", URLInterface::kId> {
public:
    InetURL();

    // The text of a URL for a log line: Format's text with the password and the values of the
    // query parameters "pswd" and "sessionid" (any ASCII case) written as "***". A URL of another
    // kind keeps its own text, with a "user:password@" after "://" blanked the same way. Null or
    // empty gives an empty text.
    static UStringPtr& FormatForLog(UStringPtr& out, InterfaceView* url);
    static UStringPtr& FormatForLog(UStringPtr& out, const QuellarUString* text);

    // One of the 44 network and stream schemes, compared exactly.
    static bool IsStreamScheme(std::u16string_view scheme);

    bool IsComplete() const { return converter_ && comparator_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetSeparator() override { return u'/'; }
    ResultCode Parse(const QuellarUString* text) override;
    UStringPtr& Format(UStringPtr& out) override;
    UStringPtr& GetScheme(UStringPtr& out) override;
    UStringPtr& GetFileName(UStringPtr& out) override;
    UStringPtr& GetPath(UStringPtr& out) override;
    QuellarPtr<QuellarSmartArray>& GetSegments(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t IsDirectory() override;
    ResultCode AppendDirectory(const QuellarUString* name) override;
    ResultCode AppendFile(const QuellarUString* name) override;
    ResultCode ToDirectory() override;
    ResultCode GoUp() override;

    UStringPtr& GetHost(UStringPtr& out) override;
    int32_t GetPort() override;
    UStringPtr& GetUser(UStringPtr& out) override;
    UStringPtr& GetPassword(UStringPtr& out) override;
    UStringPtr& GetQueryParam(UStringPtr& out, const QuellarUString* name) override;
    QuellarPtr<EnumeratorInterface>& GetQueryParamNames(QuellarPtr<EnumeratorInterface>& out) override;
    UStringPtr& GetRawQuery(UStringPtr& out) override;
    int32_t GetEncodingCodePage() override;
    UStringPtr& GetPathAndQuery(UStringPtr& out) override;
    UStringPtr& FormatQuery(UStringPtr& out) override;
    ResultCode SetScheme(const QuellarUString* scheme) override;
    ResultCode SetHost(const QuellarUString* host) override;
    ResultCode SetPort(int32_t port) override;
    ResultCode SetUser(const QuellarUString* user) override;
    ResultCode SetPassword(const QuellarUString* password) override;
    ResultCode AddQueryParam(const QuellarUString* name, const QuellarUString* value) override;
    ResultCode PrependQueryParam(const QuellarUString* name, const QuellarUString* value) override;
    ResultCode SetEncodingCodePage(int32_t codePage) override;
    ResultCode RemoveQueryParam(const QuellarUString* name) override;
    UStringPtr& Encode(UStringPtr& out, const QuellarUString* text) override;
    UStringPtr& Decode(UStringPtr& out, const QuellarUString* text) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;

private:
    ResultCode ParseLocked(const QuellarUString* text);
    ResultCode AppendPath(std::u16string_view path);
    ResultCode AddParamLocked(const QuellarUString* name, const QuellarUString* value, bool front);
    void RemoveParamLocked(const QuellarUString* name);
    bool EnsureParams();
    void AppendPathText(std::u16string& text);
    void AppendQueryText(std::u16string& text);
    // Form encoding and decoding in the object's code page.
    void EncodeInto(std::u16string& text, std::u16string_view plain);
    UStringPtr EncodeText(const QuellarUString* plain);
    UStringPtr DecodeText(std::u16string_view encoded, const QuellarUString* original);
    void AppendCodePageBytes(std::string& bytes, std::u16string_view units);

    UStringPtr scheme_;
    UStringPtr user_;
    UStringPtr password_;
    UStringPtr host_;
    int32_t port_ = -1;
    QuellarPtr<QuellarSmartArray> segments_;
    QuellarPtr<QuellarSmartArray> names_;
    QuellarPtr<BankInterface> values_;
    UStringPtr rawQuery_;
    bool directory_ = false;
    QuellarPtr<StringConverterInterface> converter_;
    QuellarPtr<ComparatorInterface> comparator_;
    int32_t codePage_ = 65001;
};

} // namespace quellar
