// The skinned list, its header and the off-screen drawing, shown in a real
// window.
#include "ControlsTestKit.h"

#include "controls/CMemDC.h"
#include "controls/CSkinListCtrl.h"
#include "platform/ui/SysColors.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The same id serves the fixture's list and the template control below, which SubclassDlgItem
// finds by it.
constexpr int kListId = 1041;
constexpr DWORD kVisible = 0x10000000;

// SetUp creates no skinned bars, so in these tests the list's own QScrollBar children stay in use.
struct SkinListFixture : ::testing::Test {
    TestWindow window{500, 400};
    CSkinListCtrl list;

    void SetUp() override {
        ASSERT_TRUE(list.Create(LVS_REPORT | LVS_SINGLESEL | kVisible, CRect(10, 10, 310, 210),
                                &window, kListId));
    }
    // Column 0 gets the item text and every later column a subitem; each column is width pixels
    // wide, 90 unless given.
    void Fill(int columns, int rows, int width = 90) {
        for (int c = 0; c < columns; ++c)
            list.InsertColumn(c, "Col" + std::to_string(c), LVCFMT_LEFT, width);
        for (int r = 0; r < rows; ++r) {
            list.InsertItem(r, "Item " + std::to_string(r));
            for (int c = 1; c < columns; ++c)
                list.SetItemText(r, c, "Sub " + std::to_string(c));
        }
    }
    // Returns the list's own bar of one orientation, or nullptr when there is none.
    QScrollBar* OwnBar(Qt::Orientation orientation) {
        for (QScrollBar* bar : list.GetSafeHwnd()->findChildren<QScrollBar*>())
            if (bar->orientation() == orientation)
                return bar;
        return nullptr;
    }
    // Counts pixels of `color` in the given row of the item, across its
    // first column.
    static int Count(const QImage& image, const CRect& row, COLORREF color) {
        // The loop is clipped to the grabbed image, so a row wider than the list is counted only
        // where it was drawn.
        int n = 0;
        for (int y = row.top; y < row.bottom; ++y)
            for (int x = std::max(0, row.left); x < std::min(image.width(), row.right); ++x)
                n += PixelOf(image, x, y) == color;
        return n;
    }
};

TEST_F(SkinListFixture, SelectedItemDrawnInItsOwnColoursAndStaysSelected) {
    Fill(2, 6);
    list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    for (int paint = 0; paint < 2; ++paint) { // the state must survive repeated paints
        // Each pass grabs a fresh paint of the list.
        QImage image = Grab(list);
        CRect selected, plain;
        ASSERT_TRUE(list.GetItemRect(2, &selected));
        ASSERT_TRUE(list.GetItemRect(3, &plain));

        // The background of the selected row, right of its text.
        EXPECT_EQ(PixelOf(image, 85, selected.top + 1), RGB(115, 123, 165));
        // More than ten pixels of the selected text colour and none of the system highlight colour
        // show that the skin draws the selection.
        EXPECT_GT(Count(image, selected, RGB(229, 229, 229)), 10);
        EXPECT_EQ(Count(image, selected, GetSysColor(COLOR_HIGHLIGHT)), 0);
        // An unselected row: light text on the black text background.
        EXPECT_EQ(PixelOf(image, 85, plain.top + 1), CSkinListCtrl::kTextBackground);
        EXPECT_EQ(Count(image, plain, RGB(229, 229, 229)), 0);
        EXPECT_GT(Count(image, plain, CSkinListCtrl::kText), 10);
        // Below the last item: the list background.
        EXPECT_EQ(PixelOf(image, 50, 190), CSkinListCtrl::kBackground);

        // Painting must not change which item is selected.
        EXPECT_EQ(list.GetItemState(2, LVIS_SELECTED), UINT(LVIS_SELECTED));
        EXPECT_EQ(list.GetItemState(3, LVIS_SELECTED), 0u);
    }
}

TEST_F(SkinListFixture, PaintingDoesNotAskForAnotherPaint) {
    Fill(2, 6);
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    // Counter only counts: returning false lets every paint event still reach the list.
    int paints = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                ++*n;
            return false;
        }
    } counter(&paints);
    list.GetSafeHwnd()->installEventFilter(&counter);
    // repaint paints at once, so paints is already at least one before posted events run.
    list.GetSafeHwnd()->repaint();
    // What a paint asks for is posted: once everything pending has been
    // handled, a further round of handling paints nothing more.
    auto handlePending = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    handlePending();
    // The first round may add paints that the first paint posted; the second round must add none.
    int settled = paints;
    handlePending();
    EXPECT_EQ(paints, settled);
    // Three paints in all is the loose upper bound.
    EXPECT_LE(settled, 3);
    list.GetSafeHwnd()->removeEventFilter(&counter);
}

TEST_F(SkinListFixture, ClickSelectsOneItem) {
    Fill(2, 6);
    CRect row;
    ASSERT_TRUE(list.GetItemRect(4, &row));
    // Clicks land 20 pixels in and 2 below a row's top, inside the first column.
    QTest::mouseClick(list.GetSafeHwnd(), Qt::LeftButton, {}, QPoint(20, row.top + 2));
    EXPECT_EQ(list.GetItemState(4, LVIS_SELECTED), UINT(LVIS_SELECTED));
    ASSERT_TRUE(list.GetItemRect(1, &row));
    QTest::mouseClick(list.GetSafeHwnd(), Qt::LeftButton, {}, QPoint(20, row.top + 2));
    // With single selection, clicking row 1 clears row 4.
    EXPECT_EQ(list.GetItemState(4, LVIS_SELECTED), 0u);
    EXPECT_EQ(list.GetItemState(1, LVIS_SELECTED), UINT(LVIS_SELECTED));
    // The newly selected row is drawn in the selected background right away.
    EXPECT_EQ(PixelOf(Grab(list), 85, row.top + 1), RGB(115, 123, 165));
}

TEST_F(SkinListFixture, HeaderIsTheListsSkinnedHeader) {
    Fill(3, 2);
    // The list's header is its skinned member, with id 0 and one item per inserted column.
    EXPECT_EQ(list.GetHeaderCtrl(), &list.m_SkinHeaderCtrl);
    EXPECT_EQ(list.m_SkinHeaderCtrl.GetDlgCtrlID(), 0);
    EXPECT_EQ(list.m_SkinHeaderCtrl.GetItemCount(), 3);
}

struct OrderCase {
    const char* name;
    std::vector<int> order;
};

class HeaderOrder : public SkinListFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(HeaderOrder, LeftCapOnTheColumnShownFirst) {
    // Each case shows the three columns in another order; order[i] is the column shown in place i.
    const std::vector<int>& order = GetParam().order;
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 60);
    list.InsertColumn(1, "Size", LVCFMT_LEFT, 50);
    list.InsertColumn(2, "Date", LVCFMT_LEFT, 70);
    ASSERT_TRUE(list.SetColumnOrderArray(order));
    CSkinHeaderCtrl& header = list.m_SkinHeaderCtrl;
    QImage image = Grab(header);

    const COLORREF leftCap = SkinPixel(226, 0, 5);
    // The cap and separator colours must differ, or the checks below could not tell them apart.
    ASSERT_NE(leftCap, CSkinHeaderCtrl::kSeparatorLight);
    for (int col = 0; col < 3; ++col) {
        HDITEM item;
        item.mask = HDI_ORDER;
        CRect rect;
        ASSERT_TRUE(header.GetItem(col, &item));
        ASSERT_TRUE(header.GetItemRect(col, &rect));
        // A column's iOrder is its index in the order array: for {2, 0, 1} column 2 has order 0
        // and column 1 has order 2.
        EXPECT_EQ(item.iOrder,
                  static_cast<int>(std::find(order.begin(), order.end(), col) - order.begin()));
        // Only the column shown first starts at x 0 and carries the left cap; every other column
        // begins with the light separator.
        if (item.iOrder == 0) {
            EXPECT_EQ(rect.left, 0);
            EXPECT_EQ(PixelOf(image, rect.left, 5), leftCap) << "column " << col;
            EXPECT_EQ(PixelOf(image, rect.left + 1, 5), SkinPixel(226, 1, 5));
        } else {
            EXPECT_EQ(PixelOf(image, rect.left, 5), CSkinHeaderCtrl::kSeparatorLight)
                << "column " << col;
        }
        if (item.iOrder == 2) { // the last right cap is not drawn over
            EXPECT_EQ(PixelOf(image, rect.right - 1, 5), SkinPixel(224, 1, 5));
        }
    }
    // The header's own colour below the 12-pixel skin; the slice right of the
    // columns.
    EXPECT_EQ(PixelOf(image, 20, 14), CSkinHeaderCtrl::kBackground);
    // The three columns total 180 pixels, so x 250 lies in the slice beyond them.
    EXPECT_EQ(PixelOf(image, 250, 5), SkinPixel(225, 0, 5));
}

INSTANTIATE_TEST_SUITE_P(Orders, HeaderOrder,
                         ::testing::Values(OrderCase{"Natural", {0, 1, 2}},
                                           OrderCase{"LastShownFirst", {2, 0, 1}},
                                           OrderCase{"MiddleShownFirst", {1, 2, 0}}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             return info.param.name;
                         });

TEST_F(SkinListFixture, HeaderCaptionsUseTheSkinFontOrASansFallback) {
    // The caption font is 8 pixels high and has some family name, whichever font was found.
    QFont font = CSkinHeaderCtrl::CaptionFont();
    EXPECT_EQ(font.pixelSize(), 8);
    EXPECT_FALSE(font.family().isEmpty());
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
    QImage image = Grab(list.m_SkinHeaderCtrl);
    // Captions are drawn in the default black text colour (edges may be
    // smoothed, so count clearly dark pixels) and centred in the column.
    auto dark = [&](int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 2; y < 12; ++y) {
                COLORREF c = PixelOf(image, x, y);
                // A pixel counts as dark when all three channels are below 90.
                n += GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90;
            }
        return n;
    };
    // The 80-pixel column has dark caption pixels, but the strips near both of its edges have
    // none.
    EXPECT_GT(dark(2, 78), 3);
    EXPECT_EQ(dark(2, 12), 0);
    EXPECT_EQ(dark(68, 77), 0);
}

TEST_F(SkinListFixture, ScrollingMovesByRowsAndStaysInRange) {
    Fill(2, 40);
    // With 40 rows the vertical limit is the row count minus one page.
    int limit = list.GetScrollLimit(SB_VERT);
    ASSERT_GT(limit, 0);
    EXPECT_EQ(limit, 40 - list.GetCountPerPage());
    CRect first;
    ASSERT_TRUE(list.GetItemRect(0, &first));
    // Scroll takes pixels: three row heights move the position by three rows, and a hundred rows
    // up clamps to 0.
    list.Scroll(CSize(0, 3 * first.Height()));
    EXPECT_EQ(list.GetScrollPos(SB_VERT), 3);
    list.Scroll(CSize(0, -100 * first.Height()));
    EXPECT_EQ(list.GetScrollPos(SB_VERT), 0);
    list.OnVScroll(SB_BOTTOM, 0, nullptr);
    EXPECT_EQ(list.GetScrollPos(SB_VERT), limit);
    // A line down at the limit stays there.
    list.OnVScroll(SB_LINEDOWN, 0, nullptr);
    EXPECT_EQ(list.GetScrollPos(SB_VERT), limit);

    // Horizontal positions are pixels: 2 x 200 columns in a 300-pixel list
    // that also shows its own vertical bar.
    list.SetColumnWidth(0, 200);
    list.SetColumnWidth(1, 200);
    QScrollBar* vbar = OwnBar(Qt::Vertical);
    ASSERT_NE(vbar, nullptr);
    ASSERT_TRUE(vbar->isVisible());
    // The view is the list's 300 pixels less its visible own vertical bar; were that bar 16 wide,
    // the view would be 284 and the limit 400 - 284 = 116.
    const int hLimit = 400 - (300 - vbar->width());
    EXPECT_EQ(list.GetScrollLimit(SB_HORZ), hLimit);
    // From 0 one page right reaches hLimit and stops there.
    list.OnHScroll(SB_PAGERIGHT, 0, nullptr);
    EXPECT_EQ(list.GetScrollPos(SB_HORZ), hLimit);
    list.OnHScroll(SB_LINELEFT, 0, nullptr);
    EXPECT_EQ(list.GetScrollPos(SB_HORZ), hLimit - CListCtrl::kHorizontalLine);
    // One wheel notch down, an angle delta of -120, is sent after the list returns to the top and
    // must move it three rows.
    QWheelEvent wheel(QPointF(20, 40), list.GetSafeHwnd()->mapToGlobal(QPointF(20, 40)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    list.OnVScroll(SB_TOP, 0, nullptr);
    QApplication::sendEvent(list.GetSafeHwnd(), &wheel);
    EXPECT_EQ(list.GetScrollPos(SB_VERT), 3);
}

TEST_F(SkinListFixture, OwnScrollBarsWorkUntilSkinnedBarsTakeOver) {
    Fill(2, 5);
    // Everything fits: no bars.
    EXPECT_FALSE(OwnBar(Qt::Vertical)->isVisible());
    EXPECT_FALSE(OwnBar(Qt::Horizontal)->isVisible());

    // 35 more rows overflow the 200-pixel list, so its own vertical bar appears, with the list's
    // limit as its maximum.
    for (int r = 5; r < 40; ++r)
        list.InsertItem(r, "more");
    QScrollBar* vbar = OwnBar(Qt::Vertical);
    ASSERT_TRUE(vbar->isVisible());
    EXPECT_EQ(vbar->maximum(), list.GetScrollLimit(SB_VERT));
    // The bar moves the list, and the list moves the bar.
    vbar->setValue(7);
    EXPECT_EQ(list.GetScrollPos(SB_VERT), 7);
    list.OnVScroll(SB_LINEDOWN, 0, nullptr);
    EXPECT_EQ(vbar->value(), 8);
    // The header stops where the bar begins.
    CRect header;
    list.m_SkinHeaderCtrl.GetWindowRect(&header);
    // The header ends at the own bar's left edge instead of running under it.
    EXPECT_EQ(header.right, vbar->x());

    // Creating the skinned bars hides both own bars and keeps the scroll position at 8.
    ASSERT_TRUE(list.CreateScrollBars());
    EXPECT_FALSE(OwnBar(Qt::Vertical)->isVisible());
    EXPECT_FALSE(OwnBar(Qt::Horizontal)->isVisible());
    EXPECT_EQ(list.GetScrollPos(SB_VERT), 8);
}

TEST_F(SkinListFixture, HiddenAndEmptyListsPaintWithoutHarm) {
    // A hidden, zero-size list still gets its skinned bars; with no room the thumbs sit at their
    // first pixels, 36 and 25, and grabbing it only has to return.
    list.ShowWindow(SW_HIDE);
    list.MoveWindow(0, 0, 0, 0);
    EXPECT_TRUE(list.CreateScrollBars());
    list.RefreshThumbs();
    EXPECT_EQ(list.m_SkinVerticleScrollbar.ThumbPosition(), 36);
    EXPECT_EQ(list.m_SkinHorizontalScrollbar.ThumbPosition(), 25);
    (void)list.GetSafeHwnd()->grab();
}

TEST(SkinListTemplate, AttachesToATemplateControlWithItsHeader) {
    TestWindow window;
    CWnd placeholder; // the list view as a dialog template creates it
    ASSERT_TRUE(placeholder.Create(&window, CRect(20, 60, 220, 140), kListId));
    // The ~0 mask clears every style bit before report and single selection are set.
    placeholder.ModifyStyle(~DWORD(0), LVS_REPORT | LVS_SINGLESEL);
    CSkinListCtrl list;
    // SubclassDlgItem finds the placeholder by kListId in the window and attaches the list to it;
    // GetDlgItem then returns the list itself.
    ASSERT_TRUE(list.SubclassDlgItem(kListId, &window));
    EXPECT_EQ(window.GetDlgItem(kListId), &list);
    ASSERT_EQ(list.GetHeaderCtrl(), &list.m_SkinHeaderCtrl);
    EXPECT_EQ(list.GetTextBkColor(), GetSysColor(COLOR_WINDOW)); // set on the first paint

    list.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
    list.InsertItem(0, "one");
    list.InsertItem(1, "two");
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED); // single selection
    EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), 0u);
    // Grab causes the first paint, which switches the text background to the skin's colour.
    QImage image = Grab(list);
    EXPECT_EQ(list.GetTextBkColor(), CSkinListCtrl::kTextBackground);
    CRect row;
    ASSERT_TRUE(list.GetItemRect(1, &row));
    EXPECT_EQ(PixelOf(image, 110, row.top + 1), RGB(115, 123, 165));
    EXPECT_EQ(PixelOf(image, 0, 5), SkinPixel(226, 0, 5)); // the skinned header
}

struct KeyCase {
    const char* name;
    int key;
    int from; // selected item before, -1 for none
    int to;   // selected item after
};

class ListKeys : public SkinListFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ListKeys, KeysMoveTheSelectionAndKeepItInView) {
    const KeyCase& c = GetParam();
    Fill(1, 30);
    // A from of -1 leaves nothing selected before the key.
    if (c.from >= 0)
        list.SetItemState(c.from, LVIS_SELECTED, LVIS_SELECTED);
    list.SetFocus();
    QTest::keyClick(list.GetSafeHwnd(), static_cast<Qt::Key>(c.key));
    // After the key the target item is selected and lies within the page that starts at the top
    // index.
    EXPECT_EQ(list.GetItemState(c.to, LVIS_SELECTED), UINT(LVIS_SELECTED));
    int top = list.GetTopIndex();
    EXPECT_LE(top, c.to);
    EXPECT_LT(c.to, top + list.GetCountPerPage());
}

// Up at item 0 and Down at item 29 stay put; End and Home jump to the last and first of the 30
// items.
INSTANTIATE_TEST_SUITE_P(
    Keys, ListKeys,
    ::testing::Values(KeyCase{"DownFromNone", Qt::Key_Down, -1, 0},
                      KeyCase{"Down", Qt::Key_Down, 4, 5}, KeyCase{"UpAtTop", Qt::Key_Up, 0, 0},
                      KeyCase{"End", Qt::Key_End, 3, 29}, KeyCase{"Home", Qt::Key_Home, 29, 0},
                      KeyCase{"DownAtEnd", Qt::Key_Down, 29, 29}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// ---- CMemDC -----------------------------------------------------------------

TEST(MemDC, DrawsOffScreenAndCopiesOnceAtTheEnd) {
    CBitmap target;
    ASSERT_TRUE(target.CreateBitmap(40, 30));
    CDC screen;
    screen.CreateCompatibleDC(nullptr);
    screen.SelectObject(&target);
    // The whole 40 by 30 target starts blue.
    screen.FillSolidRect(CRect(0, 0, 40, 30), RGB(0, 0, 255));
    {
        // mem covers (10,5)-(30,25) of the screen DC; its own (0,0) lands at (10,5) after the
        // copy, so the 20 by 20 red fill covers exactly that rectangle.
        CMemDC mem(&screen, CRect(10, 5, 30, 25));
        mem.FillSolidRect(CRect(0, 0, 20, 20), RGB(255, 0, 0));
        mem.FillSolidRect(CRect(0, 0, 5, 5), RGB(0, 255, 0));
        // Nothing reaches the destination before the copy.
        screen.SelectObject(nullptr);
        EXPECT_EQ(ToColorRef(target.image().pixel(15, 10)), RGB(0, 0, 255));
        // Reselecting gives the copy made when mem leaves the scope a target.
        screen.SelectObject(&target);
    }
    // mem was destroyed at the closing brace, copying its block; the bitmap is deselected again
    // before its image is read.
    screen.SelectObject(nullptr);
    const QImage& image = target.image();
    // Green at the block's first pixel and red at its last; one pixel left of it and one right of
    // it stay blue.
    EXPECT_EQ(ToColorRef(image.pixel(10, 5)), RGB(0, 255, 0));
    EXPECT_EQ(ToColorRef(image.pixel(29, 24)), RGB(255, 0, 0));
    EXPECT_EQ(ToColorRef(image.pixel(9, 5)), RGB(0, 0, 255));
    EXPECT_EQ(ToColorRef(image.pixel(30, 24)), RGB(0, 0, 255));
}

TEST(MemDC, EmptyRectangleDrawsNothing) {
    CBitmap target;
    ASSERT_TRUE(target.CreateBitmap(8, 8));
    CDC screen;
    screen.CreateCompatibleDC(nullptr);
    screen.SelectObject(&target);
    {
        // A zero-width rectangle, left and right both 4, copies nothing, so the untouched pixel
        // still reads black.
        CMemDC mem(&screen, CRect(4, 4, 4, 8));
        mem.FillSolidRect(CRect(0, 0, 8, 8), RGB(255, 0, 0));
    }
    screen.SelectObject(nullptr);
    EXPECT_EQ(ToColorRef(target.image().pixel(4, 4)), RGB(0, 0, 0));
}

} // namespace
