/*
 * Exercises an image surface with 32-bit pixels: which interfaces it answers, how its rows are
 * laid out, which sizes it refuses, and when it keeps, replaces or borrows its pixel block. The
 * tests call Create repeatedly on one object, because much of the behaviour depends on what the
 * previous call left behind.
 */
#include "kernel/services/Create.h"
#include "tests/ui/UiFixture.h"
#include "ui/canvas/QuellarDIB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quellar::testing {
namespace {

class DIBTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        dib = Create<ImageSurfaceInterface>();
        ASSERT_TRUE(dib);
    }
    void TearDown() override
    {
        dib = nullptr;
        UiFixture::TearDown();
    }

    // Rows are viewed as bytes so that the difference between two row pointers can be compared
    // with the stride directly, without dividing by the pixel size.
    uint8_t* Row(int32_t y) { return reinterpret_cast<uint8_t*>(dib->GetScanline(y)); }

    QuellarPtr<ImageSurfaceInterface> dib;
};

TEST_F(DIBTest, IsTheProgramsImageWithItsIds)
{
    auto info = QueryAs<ClassInfoInterface>(dib);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarDIB");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 243);
    // The image answers each of these ids with the same pointer.
    for (InterfaceId id : {243, 961, 1})
        EXPECT_EQ(dib->QueryInterface(id), dib.get()) << id;
    EXPECT_EQ(dib->QueryInterface(245), nullptr) << "needs no lock bracket";
    EXPECT_EQ(dib->QueryInterface(21), nullptr);
}

TEST_F(DIBTest, AnEmptyImageHasNoRows)
{
    EXPECT_EQ(dib->GetWidth(), 0);
    EXPECT_EQ(dib->IsTopDown(), 0);
    // A size of zero is accepted with 0, but there is no memory behind it, so callers must expect
    // null rows and null bits after a successful call.
    EXPECT_EQ(dib->Create(0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(dib->GetScanline(0), nullptr);
    EXPECT_EQ(dib->GetBits(), nullptr);
    ASSERT_EQ(dib->Create(3, 2, 0, nullptr, 0), 0);
    // With a height of 2 the valid rows are 0 and 1; the row just outside either end gives null
    // instead of a pointer past the block.
    EXPECT_EQ(dib->GetScanline(-1), nullptr);
    EXPECT_EQ(dib->GetScanline(2), nullptr);
    EXPECT_NE(dib->GetScanline(1), nullptr);
    EXPECT_EQ(dib->Create(5, 0, 0, nullptr, 0), 0) << "no rows, no block";
    EXPECT_EQ(dib->GetBits(), nullptr);
}

// Rows top-down or bottom-up; the stride argument is the row size, width * 4 when below 1.
TEST_F(DIBTest, OrientationAndStrideLayTheRowsOut)
{
    struct Case {
        int32_t orientation;
        int32_t stride;
        int32_t rowBytes;
        int32_t topDown;
    };
    // Five pixels of 4 bytes make 20, used for stride 0 and for -3 alike, while 32 is taken as
    // given. Orientations 0 and 1 both mean top-down and -1 means bottom-up.
    for (const Case& c : {Case {0, 0, 20, 1}, Case {1, -3, 20, 1}, Case {-1, 0, 20, 0}, Case {-1, 32, 32, 0},
             Case {0, 32, 32, 1}}) {
        SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << ", stride " << c.stride);
        ASSERT_EQ(dib->Create(5, 3, c.orientation, nullptr, c.stride), 0);
        EXPECT_EQ(dib->GetStride(), c.rowBytes);
        EXPECT_EQ(dib->IsTopDown(), c.topDown);
        uint8_t* bits = static_cast<uint8_t*>(dib->GetBits());
        // In a bottom-up image row 0 is the last of three in memory, so it starts 2 * 20 = 40
        // bytes in, or 64 with a stride of 32, and later rows lie at lower addresses.
        EXPECT_EQ(Row(0), c.topDown ? bits : bits + 2 * c.rowBytes);
        EXPECT_EQ(Row(1) - Row(0), c.topDown ? c.rowBytes : -c.rowBytes);
        // Every byte of every row is ours (the address sanitizer checks).
        for (int32_t y = 0; y < 3; ++y)
            std::fill_n(Row(y), c.rowBytes, uint8_t(y));
    }
}

TEST_F(DIBTest, RefusedSizesChangeNothing)
{
    ASSERT_EQ(dib->Create(4, 4, 0, nullptr, 0), 0);
    void* bits = dib->GetBits();
    // Counted after the first image exists, so that a refused call that allocates before checking
    // its sizes is noticed.
    const int32_t calls = services().memory().allocationCalls();
    struct Case {
        int32_t width;
        int32_t height;
        int32_t stride;
    };
    // 30000 * 4 * 30000 and 2^29 * 4 both wrap a 32-bit byte count.
    for (const Case& c : {Case {-1, 4, 0}, Case {4, -1, 0}, Case {30000, 30000, 0}, Case {1 << 29, 1, 0},
             Case {1, 3, 0x40000000}}) {
        // A refusal answers -5 and leaves the earlier 4 by 4 image as it was. In the last case the
        // width is tiny and the stride alone makes the size too large: 3 * 2^30 bytes is more than
        // a signed 32-bit count can hold.
        EXPECT_EQ(dib->Create(c.width, c.height, 0, nullptr, c.stride), -5) << c.width << "x" << c.height;
        EXPECT_EQ(dib->GetWidth(), 4);
        EXPECT_EQ(dib->GetHeight(), 4);
        EXPECT_EQ(dib->GetBits(), bits);
    }
    EXPECT_EQ(services().memory().allocationCalls(), calls) << "nothing was allocated";
}

TEST_F(DIBTest, TheSameSizeKeepsThePixels)
{
    ASSERT_EQ(dib->Create(4, 2, 0, nullptr, 0), 0);
    dib->GetScanline(1)[3] = 0xCAFEBABE;
    void* bits = dib->GetBits();
    ASSERT_EQ(dib->Create(4, 2, -1, nullptr, 0), 0);
    EXPECT_EQ(dib->GetBits(), bits);
    // The pixel was written to row 1 of a top-down image, the second row in memory. Read
    // bottom-up, that same memory is row 0.
    EXPECT_EQ(dib->GetScanline(0)[3], 0xCAFEBABE) << "only the row order changed";
    ASSERT_EQ(dib->Create(4, 2, -1, bits, 0), 0);
    EXPECT_EQ(dib->GetBits(), bits) << "its own bits given back";

    // Wider rows than the block holds need a new block, not writes past the old one.
    ASSERT_EQ(dib->Create(4, 2, 0, nullptr, 64), 0);
    std::fill_n(Row(1), 64, uint8_t(1));
    EXPECT_EQ(dib->GetStride(), 64);
}

TEST_F(DIBTest, ExternalPixelsReplaceTheOwnedBlock)
{
    ASSERT_EQ(dib->Create(2, 2, 0, nullptr, 0), 0);
    std::vector<uint32_t> external {1, 2, 3, 4};
    ASSERT_EQ(dib->Create(2, 2, -1, external.data(), 0), 0);
    EXPECT_EQ(dib->GetBits(), external.data());
    // Memory holds the rows {1, 2} and {3, 4}; bottom-up, row 0 is the second of them and starts
    // with 3.
    EXPECT_EQ(dib->GetScanline(0)[0], 3u) << "bottom-up";
    ASSERT_EQ(dib->Create(3, 1, 0, nullptr, 0), 0);
    EXPECT_NE(dib->GetBits(), external.data()) << "owned pixels again";
    // The caller's pixels must come through unchanged, since going back to an owned block only
    // drops the pointer to them.
    EXPECT_EQ(external, (std::vector<uint32_t> {1, 2, 3, 4}));
}

} // namespace
} // namespace quellar::testing
