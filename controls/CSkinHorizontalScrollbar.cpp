/*
 * Draws a skinned horizontal bar and turns its mouse input into scroll calls on the linked list.
 * Thumb placement runs one way: UpdateThumbPosition reads the list's scroll position, scales it by
 * ThumbInterval and clamps it with LimitThumbPosition, then the invalidate leads to Draw. Four
 * press flags are shared by the handlers: a press sets them, the timers and mouse moves read them,
 * and a release acts on them and then clears them all.
 */
#include "controls/CSkinHorizontalScrollbar.h"

#include "controls/CMemDC.h"

namespace {
// Bitmap resource ids of the four skin pieces that Draw loads on every paint.
enum : int { kLeftArrow = 227, kRightArrow = 228, kTrack = 229, kThumb = 230 };
constexpr int kArrow = 26;
constexpr int kThumbSize = 26;
constexpr int kHitHeight = 20;
constexpr int kSkinHeight = 12;
} // namespace

double CSkinHorizontalScrollbar::ThumbInterval() const {
    CRect client;
    GetClientRect(&client);
    int limit = m_pList ? m_pList->GetScrollLimit(SB_HORZ) : 0;
    // Nothing to scroll (or no room to move the thumb): no interval, which
    // keeps the thumb at its start instead of dividing by zero.
    if (limit <= 0 || client.Width() - 75 <= 0)
        return 0.0;
    // Example: a 275-pixel client and a limit of 100 give (275 - 75) / 100 = 2.0 pixels per scroll
    // unit.
    return static_cast<double>(client.Width() - 75) / limit;
}

void CSkinHorizontalScrollbar::UpdateThumbPosition() {
    m_dbThumbInterval = ThumbInterval();
    int pos = m_pList ? m_pList->GetScrollPos(SB_HORZ) : 0;
    // Position 0 puts the left edge at 25; with an interval of 2.0, position 10 gives 2.0 * 10 +
    // 25 = 45.
    m_nThumbLeft = static_cast<int>(m_dbThumbInterval * pos) + 25;
    LimitThumbPosition();
    Invalidate(false);
}

void CSkinHorizontalScrollbar::LimitThumbPosition() {
    CRect client;
    GetClientRect(&client);
    // For a 275-pixel client any left edge above 223 becomes 224, and any edge under 25 becomes
    // 25.
    if (client.Width() - kArrow < m_nThumbLeft + kThumbSize)
        m_nThumbLeft = client.Width() - 51;
    if (m_nThumbLeft < client.left + 25)
        m_nThumbLeft = client.left + 25;
}

void CSkinHorizontalScrollbar::ScrollLeft() {
    if (m_pList)
        m_pList->OnHScroll(SB_LINELEFT, 0, nullptr);
    // The thumb is re-read from the list afterwards, so the list's own limits decide where it ends
    // up.
    UpdateThumbPosition();
}

void CSkinHorizontalScrollbar::ScrollRight() {
    if (m_pList)
        m_pList->OnHScroll(SB_LINERIGHT, 0, nullptr);
    UpdateThumbPosition();
}

void CSkinHorizontalScrollbar::PageLeft() {
    if (m_pList)
        m_pList->OnHScroll(SB_PAGELEFT, 0, nullptr);
    UpdateThumbPosition();
}

void CSkinHorizontalScrollbar::PageRight() {
    if (m_pList)
        m_pList->OnHScroll(SB_PAGERIGHT, 0, nullptr);
    UpdateThumbPosition();
}

void CSkinHorizontalScrollbar::OnPaint(CDC* dc) {
    Draw(dc);
}

void CSkinHorizontalScrollbar::Draw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    CMemDC mem(dc, client);
    CDC bitmapDC;
    bitmapDC.CreateCompatibleDC(&mem);
    CBitmap left, right, track, thumb;
    left.LoadBitmap(kLeftArrow);
    right.LoadBitmap(kRightArrow);
    track.LoadBitmap(kTrack);
    thumb.LoadBitmap(kThumb);

    mem.FillSolidRect(client, kBackground);
    // Pieces go into the off-screen CMemDC in the order left arrow, track, right arrow, thumb, so
    // each later piece covers the earlier ones where they overlap.
    CBitmap* old = bitmapDC.SelectObject(&left);
    mem.BitBlt(client.left, client.top, kArrow, kSkinHeight, &bitmapDC, 0, 0, SRCCOPY);
    bitmapDC.SelectObject(&track);
    // The track bitmap's first 1-pixel column is stretched from the left arrow to the right edge;
    // the right arrow drawn next covers its end.
    mem.StretchBlt(client.left + kArrow, client.top, client.Width() - kArrow, kSkinHeight,
                   &bitmapDC, 0, 0, 1, kSkinHeight, SRCCOPY);
    bitmapDC.SelectObject(&right);
    mem.BitBlt(client.Width() - kArrow, client.top, kArrow, kSkinHeight, &bitmapDC, 0, 0, SRCCOPY);
    // No thumb is drawn while the list cannot scroll horizontally.
    if (m_pList && m_pList->GetScrollLimit(SB_HORZ) > 0) {
        bitmapDC.SelectObject(&thumb);
        mem.BitBlt(client.left + m_nThumbLeft, client.top, kThumbSize, kSkinHeight, &bitmapDC, 0, 0,
                   SRCCOPY);
    }
    bitmapDC.SelectObject(old);
}

void CSkinHorizontalScrollbar::OnLButtonDown(UINT flags, CPoint point) {
    // The pressed window keeps receiving the mouse until the release.
    CRect client;
    GetClientRect(&client);
    CRect thumb(m_nThumbLeft, 0, m_nThumbLeft + kThumbSize, kHitHeight);
    CRect rightArrow(client.Width() - kArrow, 0, client.Width(), kHitHeight);
    CRect leftArrow(0, 0, kArrow, kHitHeight);
    // The tests are independent: a thumb hit only arms dragging, while each arrow hit also starts
    // the 250 ms delay timer.
    if (thumb.PtInRect(point))
        m_bMouseDown = true;
    if (rightArrow.PtInRect(point)) {
        m_bMouseDownArrowRight = true;
        SetTimer(kDelayTimer, 250);
    }
    if (leftArrow.PtInRect(point)) {
        m_bMouseDownArrowLeft = true;
        SetTimer(kDelayTimer, 250);
    }
    CStatic::OnLButtonDown(flags, point);
}

void CSkinHorizontalScrollbar::OnTimer(UINT_PTR id) {
    if (id == kDelayTimer) {
        // The delay is over: repeat while an arrow is held. With no arrow
        // held any more the delay timer has nothing left to do.
        KillTimer(kDelayTimer);
        if (m_bMouseDownArrowRight || m_bMouseDownArrowLeft)
            SetTimer(kRepeatTimer, 50);
    } else if (id == kRepeatTimer) {
        if (m_bMouseDownArrowRight)
            ScrollRight();
        if (m_bMouseDownArrowLeft)
            ScrollLeft();
    }
    CStatic::OnTimer(id);
}

void CSkinHorizontalScrollbar::OnMouseMove(UINT flags, CPoint point) {
    if (m_bMouseDown)
        m_bDragging = true;
    if (m_bDragging) {
        // Centres the thumb on the pointer; 13 is half of kThumbSize.
        m_nThumbLeft = point.x - 13;
        m_dbThumbInterval = ThumbInterval();
        if (m_pList && m_dbThumbInterval > 0.0) {
            // Example: interval 2.0 and pointer x 70 give left 57 and target (57 - 25) / 2.0 = 16;
            // from position 10 the list is asked to scroll by 6.
            int target = static_cast<int>((m_nThumbLeft - 25) / m_dbThumbInterval);
            m_pList->Scroll(CSize(target - m_pList->GetScrollPos(SB_HORZ), 0));
        }
        // Clamping comes after the scroll request, so the target is computed from the unclamped
        // left edge.
        LimitThumbPosition();
        Invalidate(false);
    }
    CStatic::OnMouseMove(flags, point);
}

void CSkinHorizontalScrollbar::OnLButtonUp(UINT flags, CPoint point) {
    // Re-syncs first, so the thumb rectangle tested below is where the list's position really puts
    // it after a drag.
    UpdateThumbPosition();
    KillTimer(kRepeatTimer);
    KillTimer(kDelayTimer);
    CRect client;
    GetClientRect(&client);
    CRect leftArrow(0, 0, kArrow, kHitHeight);
    CRect rightArrow(client.Width() - kArrow, 0, client.Width(), kHitHeight);
    CRect thumb(m_nThumbLeft, 0, m_nThumbLeft + kThumbSize, kHitHeight);
    // Over an arrow one line scrolls whichever arrow was pressed.
    if (leftArrow.PtInRect(point)) {
        ScrollLeft();
    } else if (rightArrow.PtInRect(point)) {
        ScrollRight();
    } else if (!thumb.PtInRect(point) && !m_bMouseDown) {
        if (m_nThumbLeft < point.x)
            PageRight();
        else
            PageLeft();
    }
    // Every release clears all press state, whichever branch ran.
    m_bMouseDown = false;
    m_bDragging = false;
    m_bMouseDownArrowLeft = false;
    m_bMouseDownArrowRight = false;
    CStatic::OnLButtonUp(flags, point);
}
