/*
 * Adds a string factory and short helpers for making and reading strings to the services fixture,
 * keeping the factory strictly within the services' lifetime.
 */
#pragma once

#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "tests/support/ServicesFixture.h"

#include <string_view>

namespace quellar::testing {

// A services fixture that holds the string factory for the test and lets go of it before the
// services shut down.
class StringFixture : public ServicesFixture {
protected:
    void SetUp() override
    {
        // The services must be published before Create can ask for the factory.
        ServicesFixture::SetUp();
        factory = Create<StringConstructorInterface>();
        ASSERT_TRUE(factory);
    }

    void TearDown() override
    {
        // Released first, since the base class then destroys the services.
        factory = nullptr;
        ServicesFixture::TearDown();
    }

    UStringPtr Make16(const char16_t* text, int32_t length = -1)
    {
        UStringPtr out;
        factory->FromText16(out, text, length);
        return out;
    }

    StringPtr Make8(const char* text, int32_t length = -1)
    {
        StringPtr out;
        factory->FromText8(out, text, length);
        return out;
    }

    QuellarPtr<StringConstructorInterface> factory;
};

inline std::u16string_view TextOf(const UStringPtr& string)
{
    // The view borrows the string's characters, so the string must be non-null and outlive it.
    return { string->text(), static_cast<size_t>(string->length()) };
}

inline std::string_view TextOf(const StringPtr& string)
{
    return { string->text(), static_cast<size_t>(string->length()) };
}

} // namespace quellar::testing
