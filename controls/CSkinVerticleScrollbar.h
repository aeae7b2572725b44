// CSkinVerticleScrollbar: a skinned vertical scroll bar for a list.
//
// Top cap (11 pixels), up arrow at y 11..37, track, down arrow ending 11
// pixels above the bottom, bottom cap; a 26-pixel thumb whose top moves
// between 36 and client height - 62 with the list's vertical scroll
// position. Arrows auto-repeat like the horizontal bar's (250 ms delay,
// then every 50 ms). Releasing over an arrow scrolls a line only when that
// arrow was pressed; any other release off the thumb pages towards the
// pointer. Dragging the thumb scrolls the list by whole rows.
#pragma once

#include "platform/ui/Controls.h"
#include "platform/ui/ListCtrl.h"

class CSkinVerticleScrollbar : public CStatic {
public:
    static constexpr COLORREF kBackground = RGB(74, 82, 107);
    enum : UINT_PTR { kRepeatTimer = 1, kDelayTimer = 2 };

    void LinkList(CListCtrl* list) { m_pList = list; }
    CListCtrl* LinkedList() const { return m_pList; }

    void UpdateThumbPosition();
    void ScrollUp();
    void ScrollDown();
    void PageUp();
    void PageDown();

    int ThumbPosition() const { return m_nThumbTop; }

    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint(CDC* dc) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnTimer(UINT_PTR id) override;

protected:
    void Draw(CDC* dc);
    void LimitThumbPosition();
    double ThumbInterval() const;

private:
    CListCtrl* m_pList = nullptr;
    bool m_bMouseDownArrowUp = false;
    bool m_bMouseDownArrowDown = false;
    bool m_bDragging = false;
    bool m_bMouseDown = false;
    int m_nThumbTop = 36;
    double m_dbThumbInterval = 0.0;
};
