// The framework's standard controls as the launcher uses them: static texts,
// push buttons (owner-drawn bitmap buttons) and the progress control base.
// UI thread only.
#pragma once

#include "platform/ui/Wnd.h"

// A text label. Its background is filled with the brush its parent returns
// from OnCtlColor(CTLCOLOR_STATIC), the text drawn in the colour the parent
// sets; alignment from SS_LEFT / SS_CENTER / SS_RIGHT; text top-aligned and
// word-wrapped.
class CStatic : public CWnd {
public:
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint(CDC* dc) override;
};

// A push button. A click (press and release inside, while enabled) reaches
// the parent's OnCommand with the button's id; so does Space pressed and
// released while the button has the focus (it looks pressed in between).
// Drawing goes through DrawItem with the owner-draw state; the base draws
// nothing.
class CButton : public CWnd {
public:
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnPaint(CDC* dc) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    bool OnQtEvent(QEvent* event) override;

    // Owner drawing: `state` is a set of ODS_* bits.
    virtual void DrawItem(CDC* dc, const CRect& rect, UINT state);
    // ODS_SELECTED while pressed with the pointer inside or with Space,
    // ODS_DISABLED, ODS_FOCUS; with ODS_NOFOCUSRECT until the window has
    // been used from the keyboard (see CDialog).
    UINT ItemState() const;

protected:
    // Sends the click to the parent, as a button notification would.
    void NotifyClick();

private:
    bool m_pressed = false;
    bool m_inside = false;
    bool m_spaceDown = false;
};

// A button drawn from four bitmap resources: normal, selected (pressed),
// focused and disabled. A missing selected/focused/disabled image falls back
// to the normal one. The image is copied 1:1 at the top-left corner. Without
// a focused image, a focused button shows a dotted rectangle 2 pixels inside
// its edge, in the focus mark colour (once the window has been used from the
// keyboard).
class CBitmapButton : public CButton {
public:
    // Ids of 0 mean "none".
    bool LoadBitmaps(int normal, int selected = 0, int focused = 0, int disabled = 0);
    void SetFocusMarkColor(COLORREF color) { m_focusMark = color; }
    void DrawItem(CDC* dc, const CRect& rect, UINT state) override;

private:
    CBitmap m_normal, m_selected, m_focused, m_disabled;
    COLORREF m_focusMark = RGB(255, 255, 255);
};

// Base of progress bars: a plain window; subclasses paint everything.
class CProgressCtrl : public CWnd {};
