// The list control's cost must follow the rows in view, not the items behind them: one step of a
// glide (a new offset, the frame's relayout, the release and creation passes) over 5,000 items
// against the same over 50 (goal: 1.2 or less), and against moving the visible rows' pixels with
// memmove, which is what a screen scroll costs at the least. The flow layout of 5,000 items in a
// grid ("multiRow") is printed per item beside that of 50, for reference: it runs once per
// change of the items, not per frame.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "controls/ControlList.h"
#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/TestControls.h"
#include "ui/UiClasses.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace quellar;
using quellar::testing::FakeSkinParser;
using quellar::testing::UText;

namespace {

constexpr int32_t kWidth = 240;
constexpr int32_t kHeight = 400;
constexpr int32_t kRow = 40;
// Pixels per frame of the glide.
constexpr int32_t kStep = 7;

// Items of one row height whose rows are plain elements.
class BenchList final : public ControlList {
public:
    explicit BenchList(int32_t count)
        : count_(count)
    {
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    int32_t GetItemCount() override { return count_; }
    int32_t GetRowExtent(int32_t, int32_t*) override { return kRow; }
    QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t) override
    {
        auto* row = new (std::nothrow) HollowElement;
        out = QuellarPtr<ControlInterface>(row ? row->controlView() : nullptr);
        return out;
    }

private:
    int32_t count_;
};

// A list of count items at kWidth x kHeight, its rows made.
struct Scene {
    explicit Scene(int32_t count)
        : list(new BenchList(count))
        , held(list->controlView())
    {
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"frame").get());
        const auto parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        list->LoadAttributes(tag.get(), parser.get());
        const Rect place{0, 0, kWidth, kHeight};
        list->SetRect(&place, 0);
        list->Rebuild(0, 0);
        end = count * kRow - kHeight;
    }
    // One frame of the glide: the offset moves on and wraps at the end.
    void Step()
    {
        offset = offset + kStep > end ? 0 : offset + kStep;
        position->Set(offset);
        list->SetLocalProperty(nullptr, name.get(), position.get());
    }

    BenchList* list;
    QuellarPtr<ControlInterface> held;
    QuellarPtr<QuellarInt> position = Create<QuellarInt>();
    UStringPtr name = UText(u"vertical.position");
    int32_t offset = 0;
    int32_t end = 0;
};

// The flow layout's questions for a grid of 100-pixel cells stretched over the width.
class GridMeasure final : public ListItemMeasure {
public:
    explicit GridMeasure(int32_t count)
        : count_(count)
    {
    }
    int32_t GetItemCount() override { return count_; }
    int32_t GetRowExtent(int32_t, int32_t* alone) override
    {
        *alone = 0;
        return kRow;
    }
    void GetItemCell(int32_t, ListCell* cell) override { cell->size = 100; }

private:
    int32_t count_;
};

double GlideStep(int32_t count)
{
    Scene scene(count);
    return NanosecondsPerCall([&] { scene.Step(); });
}

double LayoutPerItem(int32_t count)
{
    GridMeasure measure(count);
    ListLayout layout;
    return NanosecondsPerCall([&] {
        layout.Clear();
        layout.Compute(measure, true, kWidth);
        benchmark::DoNotOptimize(layout.GetTotalExtent());
    }) / count;
}

double MoveVisiblePixels()
{
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    const size_t moved = static_cast<size_t>(kWidth) * (kHeight - kStep);
    return NanosecondsPerCall([&] {
        std::memmove(pixels.data(), pixels.data() + static_cast<size_t>(kWidth) * kStep, moved * sizeof(uint32_t));
        benchmark::DoNotOptimize(pixels.data());
    });
}

void ListGlide(benchmark::State& state)
{
    EnsureBenchServices([](ClassRegistry& registry) { RegisterUiClasses(registry); });
    Scene scene(5000);
    for (auto _ : state)
        scene.Step();
    // Timed once: the library calls a benchmark several times as it settles its count.
    static double ratio = 0;
    static double ns = 0;
    if (ns == 0) {
        ns = GlideStep(5000);
        const double few = GlideStep(50);
        const double memmove = MoveVisiblePixels();
        ratio = few > 0 ? ns / few : 0;
        std::printf("glide step over 5,000 items: %.2f us; 5,000/50 items %.2f (goal 1.2 or less); "
                    "against memmove of the visible rows %.2f\n",
            ns / 1000, ratio, memmove > 0 ? ns / memmove : 0);
        const double many = LayoutPerItem(5000);
        const double grid = LayoutPerItem(50);
        std::printf("multiRow layout: %.1f ns per item over 5,000 items, %.1f over 50 (%.2f)\n", many, grid,
            grid > 0 ? many / grid : 0);
    }
    state.counters["ns"] = ns;
    state.counters["ratio_5000_50"] = ratio;
}

} // namespace

BENCHMARK(ListGlide)->Unit(benchmark::kMicrosecond);
