/*
 * Checks the tables and packing that turn window messages into what the application receives:
 * pointer messages into input events, depending on the device profile, and key codes into the
 * application's own, with hot keys taking a separate route whose message carries the key in its
 * lParam.
 */
#include "platform/linux/host/HostInput.h"
#include "platform/linux/host/ScriptRunner.h"

#include <gtest/gtest.h>

namespace quellar::host {
namespace {

std::vector<InputEvent> Inputs(const std::vector<Message>& messages, const DeviceProfile& profile = kPpcVga)
{
    std::vector<InputEvent> inputs;
    for (const Message& message : messages) {
        for (const InputEvent& input : PointerInputs(profile, message))
            inputs.push_back(input);
    }
    return inputs;
}

TEST(HostInputTest, ATapIsPressProbeReleaseAndCancelAtOnePoint)
{
    const intptr_t at = PointParam(10, 20);
    // Two messages give four inputs. The release carries button 1 although the up message's wParam
    // is 0.
    EXPECT_EQ(Inputs({{1, kWmLButtonDown, kMkLButton, at}, {1, kWmLButtonUp, 0, at}}),
        (std::vector<InputEvent> {{10, 20, 3, 1}, {10, 20, 6, 0}, {10, 20, 4, 1}, {10, 20, 2, 0}}));
}

TEST(HostInputTest, MovesCountOnlyWithAButtonOnThisProfile)
{
    const intptr_t at = PointParam(9, 9);
    EXPECT_EQ(Inputs({{1, kWmMouseMove, kMkLButton, at}}), (std::vector<InputEvent> {{9, 9, 1, 1}}));
    EXPECT_EQ(Inputs({{1, kWmMouseMove, 0x0003, at}}), (std::vector<InputEvent> {{9, 9, 1, 3}}));
    EXPECT_TRUE(Inputs({{1, kWmMouseMove, 0, at}}).empty());
    // This profile lets a move without buttons through, and the negative x survives the packing
    // into one parameter.
    EXPECT_EQ(Inputs({{1, kWmMouseMove, 0, PointParam(-3, 70)}}, DeviceProfile {"", 1, 1, true, false, true}),
        (std::vector<InputEvent> {{-3, 70, 1, 0}}));
    EXPECT_EQ(Inputs({{1, kWmLButtonUp, 0, at}}, DeviceProfile {"", 1, 1, true, false, true}),
        (std::vector<InputEvent> {{9, 9, 4, 1}}));
    EXPECT_TRUE(Inputs({{1, kWmLButtonDown, kMkLButton, at}}, DeviceProfile {"", 1, 1, false, false, false}).empty());
    EXPECT_TRUE(Inputs({{1, kWmKeyDown, 'J', 0}}).empty());
}

TEST(HostInputTest, KeysGiveTheApplicationsCodes)
{
    struct Case {
        uint32_t key;
        uint32_t code;
    };
    // A digit gives 128 plus its value, so '5' gives 133, and the letters around J repeat those
    // codes. 0 means no code: kVkBack gets it here because it travels as a hot key, and 'j'
    // because only capitals match.
    const Case cases[] = {
        {'0', 128}, {'5', 133}, {'9', 137}, {kVkPeriod, 128}, {'Y', 129}, {'U', 130}, {'I', 131}, {'H', 132},
        {'J', 133}, {'K', 134}, {'B', 135}, {'N', 136}, {'M', 137}, {kVkLeft, 147}, {kVkRight, 148}, {kVkUp, 149},
        {kVkDown, 150}, {kVkReturn, 151}, {kVkSpace, 163}, {0x77, 164}, {0x78, 165}, {'L', 0}, {'O', 0}, {'T', 0},
        {'A', 0}, {kVkBack, 0}, {0x7A, 0}, {'j', 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplicationKeyCode(c.key), c.code) << c.key;
}

TEST(HostInputTest, HotKeysComeDownAndUp)
{
    struct Case {
        uint32_t key;
        bool pressed;
        uint32_t code;
    };
    for (const Case c : {Case {kVkBack, true, 146}, Case {kVkBack, false, 146}, Case {kVkF1, true, 262},
             Case {kVkF1 + 1, false, 263}}) {
        const Message message = KeyMessage(c.key, false, c.pressed, false);
        ASSERT_EQ(message.message, kWmHotKey);
        const HotKey hotKey = HotKeyOf(message.lParam);
        EXPECT_EQ(hotKey.code, c.code);
        EXPECT_EQ(hotKey.pressed, c.pressed);
    }
    // The key sits above the low 16 bits; one that is no hot key gives code 0.
    EXPECT_EQ(HotKeyOf(intptr_t('Q') << 16).code, 0u);
}

} // namespace
} // namespace quellar::host
