// The skinned progress bar on a real offscreen window: exact pixels of the
// stretched fill, the black track, -1 after a resize, and SetPos from another
// thread (never waits for the UI thread, painted at its next frame, skipped
// when nothing changes, harmless after the window is gone).
#include "WindowKit.h"
#include "controls/CUpdateProgress.h"
#include "platform/ui/Resources.h"

#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int kBarWidth = 441;
constexpr int kBarHeight = 9;
constexpr int kTotalBarBitmap = 175;

// Counts paint events of one widget (from any thread's point of view).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    std::atomic<int> paints{0};

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(parent.Create(nullptr, CRect(0, 0, 500, 40), 0));
        parent.ShowWindow(SW_SHOW);
        ASSERT_TRUE(bar.Create(&parent, CRect(0, 0, 100, 20), 1002));
        bar.LoadBarBitmap(kTotalBarBitmap, nullptr);
        bar.MoveWindow(10, 10, kBarWidth, kBarHeight, false);
        bar.SetRange(0, kBarWidth);
        DrainUiQueue();
    }
    // Columns of row `y` that are not black.
    int FilledColumns(const QImage& image, int y = 4) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            n += PixelAt(image, x, y) != 0;
        return n;
    }

    CWnd parent;
    CUpdateProgress bar;
};

TEST_F(ProgressBarTest, FillWidthFollowsThePositionAndTheRestIsBlack) {
    struct Case {
        int pos;
        int filled;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {220, 220}, {440, 440}, {441, 441}, {5000, 441}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(bar.SetPos(c.pos), 1);
        EXPECT_EQ(bar.GetPos(), c.pos);
        QImage image = Grab(bar);
        ASSERT_EQ(image.size(), QSize(kBarWidth, kBarHeight));
        for (int y = 0; y < kBarHeight; ++y)
            EXPECT_EQ(FilledColumns(image, y), c.filled) << "row " << y;
        for (int x = c.filled; x < kBarWidth; ++x)
            ASSERT_EQ(PixelAt(image, x, 4), 0u) << "column " << x;
    }
}

TEST_F(ProgressBarTest, FillIsTheWholeBitmapStretchedNearestNeighbour) {
    QImage source = LoadResourceBitmap(kTotalBarBitmap);
    ASSERT_EQ(source.size(), QSize(5, 10));
    bar.SetPos(220);
    QImage image = Grab(bar);
    for (int y = 0; y < kBarHeight; ++y) {
        for (int x = 0; x < 220; ++x) {
            unsigned expected = PixelAt(source, x * 5 / 220, y * 10 / kBarHeight);
            ASSERT_EQ(PixelAt(image, x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(ProgressBarTest, LoweringThePositionLeavesNoStaleFill) {
    bar.SetPos(300);
    bar.SetPos(100);
    EXPECT_EQ(FilledColumns(Grab(bar)), 100);
}

TEST_F(ProgressBarTest, ResizeForgetsThePositionAndPaintsBlack) {
    bar.SetPos(200);
    bar.MoveWindow(10, 10, 300, kBarHeight, false);
    EXPECT_EQ(bar.GetPos(), -1);
    EXPECT_EQ(FilledColumns(Grab(bar)), 0);
    int lower = 1, upper = 0;
    bar.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, kBarWidth);
}

// The window lays its bars out before it is first shown, and the worker may
// already have set them by the time it appears: the layout's resize counts
// when it is made, never again at the first show.
TEST(ProgressBarLayout, ResizeBeforeTheFirstShowCountsAtOnce) {
    CWnd parent;
    ASSERT_TRUE(parent.Create(nullptr, CRect(0, 0, 500, 40), 0, "", false));
    CUpdateProgress bar;
    ASSERT_TRUE(bar.Create(&parent, CRect(0, 0, 100, 20), 1002));
    bar.LoadBarBitmap(kTotalBarBitmap, nullptr);
    bar.SetPos(30);
    bar.MoveWindow(10, 10, kBarWidth, kBarHeight, false);
    EXPECT_EQ(bar.GetPos(), -1);
    bar.SetRange(0, kBarWidth);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        bar.SetPos(kBarWidth);
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    worker.join();
    parent.ShowWindow(SW_SHOW);
    DrainUiQueue();
    EXPECT_EQ(bar.GetPos(), kBarWidth);
    QImage image = Grab(bar);
    ASSERT_EQ(image.size(), QSize(kBarWidth, kBarHeight));
    EXPECT_NE(PixelAt(image, kBarWidth - 1, 4), 0u);
}

TEST_F(ProgressBarTest, SetPosFromAnotherThreadReturnsAtOnceAndIsPaintedAtTheNextFrame) {
    PaintCounter counter(bar.GetSafeHwnd());
    std::atomic<int> result{0};
    // The UI thread does not run its event loop while the worker calls: a
    // SetPos that waited for the window would never return.
    std::thread worker([&] { result = bar.SetPos(120); });
    worker.join();
    EXPECT_EQ(result.load(), 1); // done, not the previous position (-1 after the resize)
    EXPECT_EQ(bar.GetPos(), 120);
    EXPECT_EQ(counter.paints.load(), 0);
    ASSERT_TRUE(SpinUntil([&] { return counter.paints.load() >= 1; }));
    EXPECT_EQ(FilledColumns(Grab(bar)), 120);
}

TEST_F(ProgressBarTest, UnchangedPositionFromAnotherThreadSkipsTheRepaint) {
    bar.SetPos(50);
    DrainUiQueue();
    PaintCounter counter(bar.GetSafeHwnd());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            bar.SetPos(50);
        done = true;
    });
    // The calls must not need the UI thread at all: wait without spinning.
    worker.join();
    EXPECT_TRUE(done.load());
    // Nor did they queue a repaint for it.
    DrainUiQueue();
    EXPECT_EQ(counter.paints.load(), 0);
}

TEST_F(ProgressBarTest, BurstFromAnotherThreadEndsShowingTheLastPosition) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int pos = 1; pos <= kBarWidth; ++pos)
            bar.SetPos(pos);
        bar.SetPos(333);
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    worker.join();
    // Calls before the UI thread's next frame share one queued repaint; the
    // last position still reaches the screen.
    ASSERT_TRUE(SpinUntil([&] { return FilledColumns(Grab(bar)) == 333; }, 20000));
}

TEST_F(ProgressBarTest, SetPosAfterTheWindowIsGoneReturnsMinusOne) {
    bar.SetPos(10);
    parent.DestroyWindow();
    EXPECT_FALSE(bar.IsWindow());
    EXPECT_EQ(bar.SetPos(30), -1);
    std::atomic<int> fromWorker{0};
    std::thread worker([&] { fromWorker = bar.SetPos(40); });
    worker.join(); // no UI help needed either
    EXPECT_EQ(fromWorker.load(), -1);
    EXPECT_EQ(bar.GetPos(), 10);
}

} // namespace
