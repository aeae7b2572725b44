/*
 * Draws a skinned vertical bar and turns its mouse input into scroll calls on the linked list.
 * UpdateThumbPosition derives the thumb's top from the list's vertical scroll position through
 * ThumbInterval and clamps it with LimitThumbPosition before redrawing. Press flags set by
 * OnLButtonDown drive the delay and repeat timers in OnTimer and thumb dragging in OnMouseMove;
 * OnLButtonUp acts on them and then clears them.
 */
#include "controls/CSkinVerticleScrollbar.h"

#include "controls/CMemDC.h"

namespace {
// Bitmap resource ids of the six skin pieces loaded by Draw.
enum : int {
    kBottomCap = 231,
    kDownArrow = 232,
    kTrack = 233,
    kThumb = 234,
    kTopCap = 235,
    kUpArrow = 137
};
constexpr int kCap = 11;
constexpr int kArrow = 26;
constexpr int kThumbSize = 26;
constexpr int kHitWidth = 12;
constexpr int kSkinWidth = 12;
} // namespace

double CSkinVerticleScrollbar::ThumbInterval() const {
    CRect client;
    GetClientRect(&client);
    int limit = m_pList ? m_pList->GetScrollLimit(SB_VERT) : 0;
    if (limit <= 0 || client.Height() - 98 <= 0)
        return 0.0;
    // Example: a 298-pixel client and a limit of 50 give (298 - 98) / 50 = 4.0 pixels per unit of
    // scroll position.
    return static_cast<double>(client.Height() - 98) / limit;
}

void CSkinVerticleScrollbar::UpdateThumbPosition() {
    m_dbThumbInterval = ThumbInterval();
    int pos = m_pList ? m_pList->GetScrollPos(SB_VERT) : 0;
    // Position 0 puts the top at 36; with an interval of 4.0, position 5 gives 4.0 * 5 + 36 = 56.
    m_nThumbTop = static_cast<int>(m_dbThumbInterval * pos) + 36;
    LimitThumbPosition();
    Invalidate(false);
}

void CSkinVerticleScrollbar::LimitThumbPosition() {
    CRect client;
    GetClientRect(&client);
    // For a 298-pixel client any top above 235 becomes 236, and any top under 36 becomes 36.
    if (client.Height() - 37 < m_nThumbTop + kThumbSize)
        m_nThumbTop = client.Height() - 62;
    if (m_nThumbTop < client.top + 36)
        m_nThumbTop = client.top + 36;
}

void CSkinVerticleScrollbar::ScrollUp() {
    if (m_pList)
        m_pList->OnVScroll(SB_LINEUP, 0, nullptr);
    // The thumb is re-read from the list afterwards, so the list's own limits decide where it ends
    // up.
    UpdateThumbPosition();
}

void CSkinVerticleScrollbar::ScrollDown() {
    if (m_pList)
        m_pList->OnVScroll(SB_LINEDOWN, 0, nullptr);
    UpdateThumbPosition();
}

void CSkinVerticleScrollbar::PageUp() {
    if (m_pList)
        m_pList->OnVScroll(SB_PAGEUP, 0, nullptr);
    UpdateThumbPosition();
}

void CSkinVerticleScrollbar::PageDown() {
    if (m_pList)
        m_pList->OnVScroll(SB_PAGEDOWN, 0, nullptr);
    UpdateThumbPosition();
}

BOOL CSkinVerticleScrollbar::OnEraseBkgnd(CDC* dc) {
    return CStatic::OnEraseBkgnd(dc);
}

void CSkinVerticleScrollbar::OnPaint(CDC* dc) {
    Draw(dc);
}

void CSkinVerticleScrollbar::Draw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    CMemDC mem(dc, client);
    CDC bitmapDC;
    bitmapDC.CreateCompatibleDC(&mem);
    CBitmap topCap, up, track, down, bottomCap, thumb;
    topCap.LoadBitmap(kTopCap);
    up.LoadBitmap(kUpArrow);
    track.LoadBitmap(kTrack);
    down.LoadBitmap(kDownArrow);
    bottomCap.LoadBitmap(kBottomCap);
    thumb.LoadBitmap(kThumb);

    mem.FillSolidRect(client, kBackground);
    // Pieces go into the off-screen CMemDC top down (cap, up arrow, track, down arrow, bottom cap,
    // thumb), so each later piece covers the earlier ones where they overlap.
    CBitmap* old = bitmapDC.SelectObject(&topCap);
    mem.BitBlt(client.left, client.top, kSkinWidth, kCap, &bitmapDC, 0, 0, SRCCOPY);
    bitmapDC.SelectObject(&up);
    mem.BitBlt(client.left, client.top + kCap, kSkinWidth, kArrow, &bitmapDC, 0, 0, SRCCOPY);
    bitmapDC.SelectObject(&track);
    // The track's first 1-pixel row is stretched from y 37 to the bottom edge, under the down
    // arrow and bottom cap drawn over it next.
    mem.StretchBlt(client.left, client.top + 37, kSkinWidth, client.Height() - 37, &bitmapDC, 0, 0,
                   kSkinWidth, 1, SRCCOPY);
    bitmapDC.SelectObject(&down);
    mem.BitBlt(client.left, client.Height() - 37, kSkinWidth, kArrow, &bitmapDC, 0, 0, SRCCOPY);
    bitmapDC.SelectObject(&bottomCap);
    // The bottom cap is 11 pixels square and sits one pixel in from the left edge.
    mem.BitBlt(client.left + 1, client.Height() - kCap, kCap, kCap, &bitmapDC, 0, 0, SRCCOPY);
    // No thumb is drawn while the list cannot scroll vertically.
    if (m_pList && m_pList->GetScrollLimit(SB_VERT) > 0) {
        bitmapDC.SelectObject(&thumb);
        mem.BitBlt(client.left, client.top + m_nThumbTop, kSkinWidth, kThumbSize, &bitmapDC, 0, 0,
                   SRCCOPY);
    }
    bitmapDC.SelectObject(old);
}

void CSkinVerticleScrollbar::OnLButtonDown(UINT flags, CPoint point) {
    CRect client;
    GetClientRect(&client);
    CRect thumb(0, m_nThumbTop, kHitWidth, m_nThumbTop + kThumbSize);
    // The arrow hit areas match where Draw puts the arrows: up at y 11..37, down from height - 37
    // to height - 11.
    CRect upArrow(0, kCap, kHitWidth, 37);
    CRect downArrow(0, client.Height() - 37, kHitWidth, client.Height() - kCap);
    if (thumb.PtInRect(point))
        m_bMouseDown = true;
    if (downArrow.PtInRect(point)) {
        m_bMouseDownArrowDown = true;
        SetTimer(kDelayTimer, 250);
    }
    if (upArrow.PtInRect(point)) {
        m_bMouseDownArrowUp = true;
        SetTimer(kDelayTimer, 250);
    }
    CStatic::OnLButtonDown(flags, point);
}

void CSkinVerticleScrollbar::OnTimer(UINT_PTR id) {
    if (id == kDelayTimer) {
        KillTimer(kDelayTimer);
        if (m_bMouseDownArrowDown || m_bMouseDownArrowUp)
            SetTimer(kRepeatTimer, 50);
    } else if (id == kRepeatTimer) {
        if (m_bMouseDownArrowDown)
            ScrollDown();
        if (m_bMouseDownArrowUp)
            ScrollUp();
    }
    CStatic::OnTimer(id);
}

void CSkinVerticleScrollbar::OnMouseMove(UINT flags, CPoint point) {
    if (m_bMouseDown) {
        m_bDragging = true;
        // Centres the thumb on the pointer; 13 is half of kThumbSize.
        m_nThumbTop = point.y - 13;
        m_dbThumbInterval = ThumbInterval();
        CRect first;
        // Row height comes from item 0, so with no list, a zero interval or no item 0 the list is
        // not scrolled and only the thumb moves.
        if (m_pList && m_dbThumbInterval > 0.0 && m_pList->GetItemRect(0, &first)) {
            // Example: interval 4.0 and pointer y 89 give top 76 and target (76 - 36) / 4.0 = 10;
            // from position 5 that is 5 rows, and with 16-pixel rows the list scrolls by 5 * 16 =
            // 80.
            int target = static_cast<int>((m_nThumbTop - 36) / m_dbThumbInterval);
            int rows = target - m_pList->GetScrollPos(SB_VERT);
            m_pList->Scroll(CSize(0, first.Height() * rows));
        }
        // Clamping comes after the scroll request, so the target is computed from the unclamped
        // top.
        LimitThumbPosition();
        Invalidate(false);
    }
    CStatic::OnMouseMove(flags, point);
}

void CSkinVerticleScrollbar::OnLButtonUp(UINT flags, CPoint point) {
    // Re-syncs first, so the thumb rectangle tested below is where the list's position really puts
    // it after a drag.
    UpdateThumbPosition();
    KillTimer(kRepeatTimer);
    KillTimer(kDelayTimer);
    CRect client;
    GetClientRect(&client);
    CRect upArrow(0, kCap, kHitWidth, 37);
    CRect downArrow(0, client.Height() - 37, kHitWidth, client.Height() - kCap);
    CRect thumb(0, m_nThumbTop, kHitWidth, m_nThumbTop + kThumbSize);
    // Over an arrow a line scrolls only when that same arrow was pressed.
    if (upArrow.PtInRect(point) && m_bMouseDownArrowUp) {
        ScrollUp();
    } else if (downArrow.PtInRect(point) && m_bMouseDownArrowDown) {
        ScrollDown();
    } else if (!thumb.PtInRect(point) && !m_bMouseDown) {
        if (m_nThumbTop < point.y)
            PageDown();
        else
            PageUp();
    }
    // Every release clears all press state, whichever branch ran.
    m_bMouseDown = false;
    m_bDragging = false;
    m_bMouseDownArrowUp = false;
    m_bMouseDownArrowDown = false;
    CStatic::OnLButtonUp(flags, point);
}
