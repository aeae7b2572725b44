// The skinned scroll bars linked to a skinned list: thumb arithmetic and
// clamps, arrows with auto-repeat, paging, dragging, drawn in a real window.
#include "ControlsTestKit.h"

#include "controls/CSkinListCtrl.h"

#include <QAbstractEventDispatcher>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr DWORD kVisible = 0x10000000;
// The list's size; each skinned bar is 12 pixels thick, so the horizontal bar's client width is
// kListW - 12 = 288 and the vertical bar's height is kListH - 12 = 228.
constexpr int kListW = 300, kListH = 240;

// Each test gets a fresh window and a list in it, with the skinned bars already created; hbar and
// vbar are references to bars the list owns, so they live as long as list does.
struct ScrollBarsFixture : ::testing::Test {
    TestWindow window{500, 400};
    CSkinListCtrl list;
    CSkinHorizontalScrollbar& hbar = list.m_SkinHorizontalScrollbar;
    CSkinVerticleScrollbar& vbar = list.m_SkinVerticleScrollbar;

    void SetUp() override {
        ASSERT_TRUE(list.Create(LVS_REPORT | LVS_SINGLESEL | kVisible,
                                CRect(10, 10, 10 + kListW, 10 + kListH), &window, 1041));
        // The skinned bars are made only after the list itself exists; an ASSERT that fails in
        // SetUp skips the test body.
        ASSERT_TRUE(list.CreateScrollBars());
    }
    void Fill(int columns, int width, int rows) {
        for (int c = 0; c < columns; ++c)
            list.InsertColumn(c, "C" + std::to_string(c), LVCFMT_LEFT, width);
        for (int r = 0; r < rows; ++r)
            list.InsertItem(r, "Row " + std::to_string(r));
        // Inserting columns and rows changes the scroll limits; RefreshThumbs brings the thumbs in
        // line with them before a test reads ThumbPosition.
        list.RefreshThumbs();
    }
    int HWidth() {
        CRect r;
        hbar.GetClientRect(&r);
        return r.Width();
    }
    int VHeight() {
        CRect r;
        vbar.GetClientRect(&r);
        return r.Height();
    }
    int HPos() { return list.GetScrollPos(SB_HORZ); }
    int VPos() { return list.GetScrollPos(SB_VERT); }
    // A scroll bar moves on its own only from a timer: with none left
    // running on it, nothing moves it any more.
    static bool TimersRunning(QWidget* bar) {
        // Posted events are delivered first, so a timer that a just-sent mouse event started or
        // stopped is registered or removed before the dispatcher is asked.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // registeredTimers(bar) lists only timers whose receiver is the bar, so timers of the list
        // or the window do not count.
        return !QAbstractEventDispatcher::instance()->registeredTimers(bar).isEmpty();
    }
    QWidget* H() { return hbar.GetSafeHwnd(); }
    QWidget* V() { return vbar.GetSafeHwnd(); }
};

TEST_F(ScrollBarsFixture, BarsSitOverTheListEdgesAndLinkToIt) {
    EXPECT_EQ(list.m_bScrollBarsReady, 1);
    EXPECT_EQ(hbar.LinkedList(), &list);
    EXPECT_EQ(vbar.LinkedList(), &list);
    CRect h, v;
    hbar.GetWindowRect(&h);
    vbar.GetWindowRect(&v);
    // Window rects here are relative to the list: both bars are 12 pixels thick along the bottom
    // and right edges and stop 12 short of the far corner, leaving a 12 by 12 square where they
    // meet.
    EXPECT_EQ(h, CRect(0, kListH - 12, kListW - 12, kListH));
    EXPECT_EQ(v, CRect(kListW - 12, 0, kListW, kListH - 12));
    EXPECT_TRUE(hbar.IsWindowVisible());
    // That corner square, sampled at (294, 234), shows the vertical bar's background colour.
    EXPECT_EQ(PixelOf(Grab(list), kListW - 6, kListH - 6), CSkinVerticleScrollbar::kBackground);
    // The list's own bars stay out of the way, even with plenty to scroll.
    Fill(4, 150, 60);
    // Fill gives 600 pixels of columns and 60 rows, more than the 300 by 240 list shows, yet none
    // of the list's own QScrollBar children may be visible.
    for (QScrollBar* own : list.GetSafeHwnd()->findChildren<QScrollBar*>())
        EXPECT_FALSE(own->isVisible());
    list.ShowWindow(SW_HIDE);
    // The skinned bars follow the list's visibility.
    EXPECT_FALSE(hbar.IsWindowVisible());
}

TEST_F(ScrollBarsFixture, NoThumbWhenTheListCannotScroll) {
    Fill(2, 50, 3);
    // Two 50-pixel columns and three rows fit inside the list, so both limits are zero.
    ASSERT_EQ(list.GetScrollLimit(SB_HORZ), 0);
    ASSERT_EQ(list.GetScrollLimit(SB_VERT), 0);
    QImage h = Grab(hbar);
    // The first and last 26 pixels of the horizontal bar are its two arrows, compared pixel by
    // pixel with their skin images; the strip between shows only track, so no thumb was drawn.
    for (int x = 0; x < 26; ++x) { // arrows present
        ASSERT_EQ(PixelOf(h, x, 6), SkinPixel(227, x, 6)) << x;
        ASSERT_EQ(PixelOf(h, HWidth() - 26 + x, 6), SkinPixel(228, x, 6)) << x;
    }
    for (int x = 26; x < HWidth() - 26; ++x) // nothing but track
        ASSERT_EQ(PixelOf(h, x, 6), SkinPixel(229, 0, 6)) << x;

    QImage v = Grab(vbar);
    // The vertical bar's arrows start 11 pixels in from each end; the strips outside them are
    // checked separately at y 5 and VHeight() - 5.
    for (int y = 0; y < 26; ++y) {
        ASSERT_EQ(PixelOf(v, 6, 11 + y), SkinPixel(137, 6, y)) << y;
        ASSERT_EQ(PixelOf(v, 6, VHeight() - 37 + y), SkinPixel(232, 6, y)) << y;
    }
    for (int y = 37; y < VHeight() - 37; ++y)
        ASSERT_EQ(PixelOf(v, 6, y), SkinPixel(233, 6, 0)) << y;
    EXPECT_EQ(PixelOf(v, 6, 5), SkinPixel(235, 6, 5));
    EXPECT_EQ(PixelOf(v, 6, VHeight() - 5), SkinPixel(231, 5, 6));
}

TEST_F(ScrollBarsFixture, ThumbFollowsThePositionWithinItsRange) {
    Fill(4, 150, 60); // 600 wide in a 288-wide view; 60 rows
    // 600 pixels of columns minus the 288-pixel view gives 312; 60 rows minus a page of 13 rows
    // gives 47.
    ASSERT_EQ(list.GetScrollLimit(SB_HORZ), 312);
    ASSERT_EQ(list.GetScrollLimit(SB_VERT), 47);
    ASSERT_EQ(HWidth(), 288);
    ASSERT_EQ(VHeight(), 228);
    struct Case {
        int pos;
        int thumb; // the thumb's first pixel
    };
    // The horizontal thumb runs from 25 (after the arrow) to 237 (before it).
    for (Case c : {Case{0, 25}, Case{1, 25}, Case{104, 96}, Case{156, 131}, Case{311, 237},
                   Case{312, 237}}) {
        // The expected starts match int(213 / 312 * pos) + 25 capped at 288 - 51 = 237, where 213
        // = 288 - 75: pos 104 gives 71 and so 96, pos 311 gives 212.3 and so 237, and pos 312
        // gives 238, held back to 237.
        list.OnHScroll(SB_THUMBPOSITION, c.pos, nullptr);
        hbar.UpdateThumbPosition();
        EXPECT_EQ(hbar.ThumbPosition(), c.thumb) << c.pos;
        QImage h = Grab(hbar);
        // At every position, 13 pixels into the thumb the thumb skin must show.
        EXPECT_EQ(PixelOf(h, hbar.ThumbPosition() + 13, 6), SkinPixel(230, 13, 6)) << c.pos;
    }
    // The vertical one from 36 to 166.
    for (Case c : {Case{0, 36}, Case{1, 38}, Case{23, 99}, Case{46, 163}, Case{47, 166}}) {
        // These values match int(130 / 47 * pos) + 36 with 130 = 228 - 98: pos 1 gives 2.77 and so
        // 38, pos 23 gives 63.6 and so 99, pos 47 gives 166, which is also the VHeight() - 62 cap.
        list.OnVScroll(SB_THUMBPOSITION, c.pos, nullptr);
        vbar.UpdateThumbPosition();
        EXPECT_EQ(vbar.ThumbPosition(), c.thumb) << c.pos;
        QImage v = Grab(vbar);
        EXPECT_EQ(PixelOf(v, 6, vbar.ThumbPosition() + 13), SkinPixel(234, 6, 13)) << c.pos;
    }
}

TEST_F(ScrollBarsFixture, DraggingTheThumbScrollsAndNeverLeavesTheTrack) {
    Fill(4, 150, 60);
    struct Drag {
        int to;
        bool atEnd;
    };
    for (Drag d : {Drag{-500, false}, Drag{5000, true}, Drag{100, false}}) {
        // Each drag starts from wherever the previous one left the thumb, pressing 13 pixels into
        // it.
        QPoint thumb(hbar.ThumbPosition() + 13, 6);
        QTest::mousePress(H(), Qt::LeftButton, {}, thumb);
        QTest::mouseMove(H(), QPoint(d.to, 6));
        // While the button is still down the thumb is already clamped between 25 and HWidth() - 51
        // = 237, however far the mouse goes.
        EXPECT_GE(hbar.ThumbPosition(), 25) << d.to;
        EXPECT_LE(hbar.ThumbPosition(), HWidth() - 51) << d.to;
        QTest::mouseRelease(H(), Qt::LeftButton, {}, QPoint(d.to, 6));
        // A drag past either end lands exactly on 0 or the limit; for the drag to 100 the thumb
        // starts at 87, 62 pixels past 25, and 62 / 213 * 312 = 90.8 is kept as 90.
        if (d.to < 0)
            EXPECT_EQ(HPos(), 0);
        else if (d.atEnd)
            EXPECT_EQ(HPos(), list.GetScrollLimit(SB_HORZ));
        else
            EXPECT_EQ(HPos(), 90); // the thumb's middle at 100: 62 of 213 track pixels in
    }
    // The vertical thumb is checked only at the two extremes, against its 36 to VHeight() - 62
    // range.
    for (Drag d : {Drag{-500, false}, Drag{5000, true}}) {
        QPoint thumb(6, vbar.ThumbPosition() + 13);
        QTest::mousePress(V(), Qt::LeftButton, {}, thumb);
        QTest::mouseMove(V(), QPoint(6, d.to));
        EXPECT_GE(vbar.ThumbPosition(), 36) << d.to;
        EXPECT_LE(vbar.ThumbPosition(), VHeight() - 62) << d.to;
        QTest::mouseRelease(V(), Qt::LeftButton, {}, QPoint(6, d.to));
        EXPECT_EQ(VPos(), d.atEnd ? list.GetScrollLimit(SB_VERT) : 0) << d.to;
    }
}

TEST_F(ScrollBarsFixture, ClicksOnArrowsAndTrackStepByLineAndPage) {
    Fill(4, 150, 60);
    // The vertical paging step is the list's rows per page.
    const int page = list.GetCountPerPage();
    struct Step {
        const char* what;
        bool vertical;
        int start;    // scroll position before
        QPoint press; // in the bar's client coordinates; x or y < 0 counts from the far end
        QPoint release;
        int expected; // scroll position after
    };
    const int line = CListCtrl::kHorizontalLine;
    // The horizontal page is the bar's width, 288 pixels, while a line is
    // CListCtrl::kHorizontalLine pixels.
    const int hPage = kListW - 12;
    // From 0 the track right of the thumb pages to 288, short of the 312 limit; from 312 the track
    // left of it pages back to 24.
    const Step steps[] = {
        {"right arrow", false, 40, {-10, 6}, {-10, 6}, 40 + line},
        {"left arrow", false, 40, {10, 6}, {10, 6}, 40 - line},
        {"track right of thumb", false, 0, {-40, 6}, {-40, 6}, hPage},
        {"track left of thumb", false, 312, {30, 6}, {30, 6}, 312 - hPage},
        // A release over an arrow scrolls a line even when the press was elsewhere.
        {"left pressed, released on right", false, 40, {10, 6}, {-10, 6}, 40 + line},
        {"track pressed, released on right", false, 0, {150, 6}, {-10, 6}, line},
        {"down arrow", true, 10, {6, -20}, {6, -20}, 11},
        {"up arrow", true, 10, {6, 20}, {6, 20}, 9},
        {"track below thumb", true, 0, {6, -50}, {6, -50}, page},
        // Over an arrow that was not pressed the vertical bar pages instead.
        {"up pressed, released on down", true, 10, {6, 20}, {6, -20}, 10 + page},
        {"track pressed, released on down", true, 0, {6, 150}, {6, -20}, page},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        QWidget* bar = s.vertical ? V() : H();
        // Negative coordinates count back from HWidth() for x and VHeight() for y whichever bar is
        // pressed; only the long axis of each bar is ever negative here.
        auto resolve = [&](QPoint p) {
            if (p.x() < 0)
                p.setX(HWidth() + p.x());
            if (p.y() < 0)
                p.setY(VHeight() + p.y());
            return p;
        };
        // Each step first sets its start position through the list and moves the thumb to match,
        // so a press beside the thumb lands on the intended side of it.
        if (s.vertical) {
            list.OnVScroll(SB_THUMBPOSITION, s.start, nullptr);
            vbar.UpdateThumbPosition();
        } else {
            list.OnHScroll(SB_THUMBPOSITION, s.start, nullptr);
            hbar.UpdateThumbPosition();
        }
        // Press and release come with no move between them, so the outcome depends only on where
        // each one lands.
        QTest::mousePress(bar, Qt::LeftButton, {}, resolve(s.press));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, resolve(s.release));
        EXPECT_EQ(s.vertical ? VPos() : HPos(), s.expected);
    }
}

// One case per arrow: vertical picks the bar, and forward means right or down.
struct RepeatCase {
    const char* name;
    bool vertical;
    bool forward;
};

class AutoRepeat : public ScrollBarsFixture, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(AutoRepeat, HeldArrowRepeatsAfterTheDelayUntilReleased) {
    const RepeatCase& c = GetParam();
    Fill(4, 150, 60);
    auto pos = [&] { return c.vertical ? VPos() : HPos(); };
    // The list starts at the end it moves away from, so the held arrow has the whole range to
    // travel.
    if (c.vertical)
        list.OnVScroll(c.forward ? SB_TOP : SB_BOTTOM, 0, nullptr);
    else
        list.OnHScroll(c.forward ? SB_LEFT : SB_RIGHT, 0, nullptr);
    QWidget* bar = c.vertical ? V() : H();
    QPoint arrow = c.vertical ? QPoint(6, c.forward ? VHeight() - 20 : 20)
                              : QPoint(c.forward ? HWidth() - 10 : 10, 6);
    const int start = pos();

    QElapsedTimer held;
    held.start();
    QTest::mousePress(bar, Qt::LeftButton, {}, arrow);
    // held starts just before the press, so the time to the first change includes the whole delay;
    // the check below allows 5 ms under the 250.
    ASSERT_TRUE(WaitFor([&] { return pos() != start; }, 20000));
    // Nothing moves before the 250 ms delay is over.
    EXPECT_GE(held.elapsed(), 245);
    // Then it keeps moving, a step every 50 ms.
    const int firstStep = pos();
    // Three times the first step away from the start means at least two more repeats happened
    // while the button stayed down.
    ASSERT_TRUE(
        WaitFor([&] { return std::abs(pos() - start) >= 3 * std::abs(firstStep - start); }, 20000));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, arrow);
    // The position is read right after the release, then again after pending events have been
    // handled; no timer may remain and the position must not have changed.
    const int released = pos();
    EXPECT_FALSE(TimersRunning(bar)) << "scrolling goes on after the release";
    EXPECT_EQ(pos(), released) << "scrolling went on after the release";
    if (c.vertical) {
        // Repeats that run into the end of the range still leave the vertical thumb inside its
        // track.
        EXPECT_GE(vbar.ThumbPosition(), 36);
        EXPECT_LE(vbar.ThumbPosition(), VHeight() - 62);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arrows, AutoRepeat,
    ::testing::Values(RepeatCase{"Right", false, true}, RepeatCase{"Left", false, false},
                      RepeatCase{"Down", true, true}, RepeatCase{"Up", true, false}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return info.param.name; });

TEST_F(ScrollBarsFixture, QuickClickLeavesNoTimerRunning) {
    Fill(4, 150, 60);
    // SB_LEFT puts the view at 0, so one click on the right arrow must move exactly one line.
    list.OnHScroll(SB_LEFT, 0, nullptr);
    QTest::mouseClick(H(), Qt::LeftButton, {}, QPoint(HWidth() - 10, 6));
    EXPECT_EQ(HPos(), CListCtrl::kHorizontalLine);
    // With no timer left on the bar, handling pending events cannot add a second line.
    EXPECT_FALSE(TimersRunning(H()));
    EXPECT_EQ(HPos(), CListCtrl::kHorizontalLine);
    // A later press on the track pages once, with no leftover repeat.
    QTest::mouseClick(H(), Qt::LeftButton, {}, QPoint(HWidth() - 40, 6));
    int paged = HPos();
    EXPECT_FALSE(TimersRunning(H()));
    EXPECT_EQ(HPos(), paged);
}

TEST_F(ScrollBarsFixture, ListPaintRefreshesThumbs) {
    Fill(4, 150, 60);
    list.Scroll(CSize(200, 0)); // moves the view without telling the bars
    (void)Grab(list);
    // Grab paints the list, and that paint must redraw the thumb from the list's own position:
    // int(213 / 312 * 200) + 25 = 161.
    int expected =
        static_cast<int>(double(HWidth() - 75) / list.GetScrollLimit(SB_HORZ) * 200) + 25;
    EXPECT_EQ(hbar.ThumbPosition(), std::min(expected, HWidth() - 51));
}

TEST_F(ScrollBarsFixture, TooSmallBarsKeepTheThumbAtItsStart) {
    Fill(4, 150, 60);
    // At 60 by 60 the horizontal bar is 48 pixels wide, less than the 75 the track formula
    // subtracts, and both thumbs stay at their first pixels.
    list.MoveWindow(10, 10, 60, 60);
    list.RefreshThumbs();
    EXPECT_EQ(hbar.ThumbPosition(), 25);
    EXPECT_EQ(vbar.ThumbPosition(), 36);
    // The drag across the cramped bar and the paint after it have no expectations; the test only
    // needs them to complete.
    QTest::mousePress(H(), Qt::LeftButton, {}, QPoint(30, 6));
    QTest::mouseMove(H(), QPoint(40, 6));
    QTest::mouseRelease(H(), Qt::LeftButton, {}, QPoint(40, 6));
    (void)Grab(list);
}

} // namespace
