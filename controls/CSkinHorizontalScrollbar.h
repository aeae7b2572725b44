// CSkinHorizontalScrollbar: a skinned horizontal scroll bar for a list.
//
// Left arrow at x 0..26, right arrow at the last 26 pixels, a 26-pixel thumb
// whose left edge moves between 25 and client width - 51 in proportion to
// the list's horizontal scroll position. Pressing an arrow starts a 250 ms
// delay (timer 2), then scrolls a line every 50 ms (timer 1) until the
// button is released; releasing over an arrow scrolls one more line, over
// the track one page towards the pointer. Dragging the thumb scrolls the
// list along. Hit areas are 20 pixels high.
#pragma once

#include "platform/ui/Controls.h"
#include "platform/ui/ListCtrl.h"

class CSkinHorizontalScrollbar : public CStatic {
public:
    static constexpr COLORREF kBackground = RGB(76, 85, 118);
    enum : UINT_PTR { kRepeatTimer = 1, kDelayTimer = 2 };

    // The list this bar scrolls (may be null: the bar then does nothing).
    void LinkList(CListCtrl* list) { m_pList = list; }
    CListCtrl* LinkedList() const { return m_pList; }

    // Reads the list's position, places and clamps the thumb and redraws.
    void UpdateThumbPosition();
    void ScrollLeft();
    void ScrollRight();
    void PageLeft();
    void PageRight();

    int ThumbPosition() const { return m_nThumbLeft; }

    void OnPaint(CDC* dc) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnTimer(UINT_PTR id) override;

protected:
    void Draw(CDC* dc);
    void LimitThumbPosition();
    // Pixels of thumb travel per scroll unit; 0 when the list cannot scroll.
    double ThumbInterval() const;

private:
    bool m_bMouseDownArrowRight = false;
    bool m_bMouseDownArrowLeft = false;
    bool m_bDragging = false;
    bool m_bMouseDown = false;
    int m_nThumbLeft = 25;
    double m_dbThumbInterval = 0.0;
    CListCtrl* m_pList = nullptr;
};
