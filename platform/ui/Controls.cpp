/*
 * Paints and drives the labels and owner-drawn buttons on top of CWnd. CStatic takes its
 * background brush from the parent's OnCtlColor and draws wrapped text over it. CButton tracks
 * pointer and Space-key press state, turns it into ODS_* bits in ItemState for each paint, and on
 * a finished click calls the parent's OnCommand with its control id. CBitmapButton picks one of
 * its four bitmaps from those bits and adds a dotted focus rectangle when no focused image is
 * shown.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/Dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

// Reports the background as erased; OnPaint fills the whole client rectangle itself.
BOOL CStatic::OnEraseBkgnd(CDC*) {
    return TRUE;
}

void CStatic::OnPaint(CDC* dc) {
    CRect rect;
    GetClientRect(&rect);
    const CBrush* brush = nullptr;
    // A parent returning no brush, or no parent at all, gives the grey fallback below.
    if (CWnd* parent = GetParent())
        brush = parent->OnCtlColor(dc, this, CTLCOLOR_STATIC);
    if (brush)
        dc->FillRect(rect, brush);
    else
        dc->FillSolidRect(rect, RGB(240, 240, 240)); // the plain dialog face
    int align = Qt::AlignTop | Qt::TextWordWrap;
    // Only the two low style bits choose alignment; any other value aligns left.
    DWORD style = GetStyle() & 0x3;
    if (style == SS_RIGHT)
        align |= Qt::AlignRight;
    else if (style == SS_CENTER)
        align |= Qt::AlignHCenter;
    else
        align |= Qt::AlignLeft;
    // The text never paints a box of its own: the brush above is the box.
    dc->SetBkMode(TRANSPARENT);
    dc->DrawText(GetWindowText(), rect, align);
}

// Reports the background as erased, leaving every pixel to DrawItem.
BOOL CButton::OnEraseBkgnd(CDC*) {
    return TRUE;
}

UINT CButton::ItemState() const {
    UINT state = 0;
    // Dragging the pointer out while held shows the button released; holding Space shows it
    // pressed wherever the pointer is.
    if ((m_pressed && m_inside) || m_spaceDown)
        state |= ODS_SELECTED;
    if (!IsWindowEnabled())
        state |= ODS_DISABLED;
    if (QWidget* widget = GetSafeHwnd()) {
        if (widget->hasFocus())
            state |= ODS_FOCUS;
        // The focus cues belong to the top-level window, turned on by CDialog::NextTabButton.
        if (!CDialog::FocusCuesShown(widget->window()))
            state |= ODS_NOFOCUSRECT;
    }
    return state;
}

void CButton::OnPaint(CDC* dc) {
    CRect rect;
    GetClientRect(&rect);
    DrawItem(dc, rect, ItemState());
}

void CButton::DrawItem(CDC*, const CRect&, UINT) {}

void CButton::OnLButtonDown(UINT, CPoint) {
    // A disabled button starts no press, so the move and release handlers stay idle.
    if (!IsWindowEnabled())
        return;
    m_pressed = true;
    m_inside = true;
    // A click focuses the button, but its mark is drawn only once the window's focus cues are on.
    SetFocus();
    Invalidate();
}

void CButton::OnMouseMove(UINT, CPoint point) {
    if (!m_pressed)
        return;
    CRect rect;
    GetClientRect(&rect);
    bool inside = rect.PtInRect(point);
    // Repaints only when the pointer crosses the edge, not on every move.
    if (inside != m_inside) {
        m_inside = inside;
        Invalidate();
    }
}

void CButton::OnLButtonUp(UINT, CPoint point) {
    if (!m_pressed)
        return;
    CRect rect;
    GetClientRect(&rect);
    // A click needs the release inside and the button still enabled; the state is cleared and
    // repainted before the parent's handler runs.
    bool click = rect.PtInRect(point) && IsWindowEnabled();
    m_pressed = false;
    m_inside = false;
    Invalidate();
    if (click)
        NotifyClick();
}

bool CButton::OnQtEvent(QEvent* event) {
    // Space on a focused button clicks it, as on any push button: the press
    // shows the button pressed, the release clicks it.
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Auto-repeated presses and releases are swallowed, so holding Space clicks once, on the
        // real release.
        if (static_cast<QKeyEvent*>(event)->isAutoRepeat())
            return true;
        // Only a release after a press on this button clicks; a press elsewhere followed by a
        // release here does nothing.
        const bool click = type == QEvent::KeyRelease && m_spaceDown && IsWindowEnabled();
        m_spaceDown = type == QEvent::KeyPress && IsWindowEnabled();
        Invalidate();
        if (click)
            NotifyClick();
        return true;
    }
    // Losing the focus while Space is held cancels the press without a click.
    if (type == QEvent::FocusOut && m_spaceDown) {
        m_spaceDown = false;
        Invalidate();
    }
    // Disabling mid-press drops all press state; returning false still lets the event reach its
    // default handling.
    if (type == QEvent::EnabledChange && !IsWindowEnabled()) {
        m_pressed = false;
        m_inside = false;
        m_spaceDown = false;
    }
    return false;
}

void CButton::NotifyClick() {
    // Without a parent the click is dropped.
    if (CWnd* parent = GetParent())
        parent->OnCommand(GetDlgCtrlID());
}

bool CBitmapButton::LoadBitmaps(int normal, int selected, int focused, int disabled) {
    // All four images are released first, so loading fewer ids leaves no stale image behind.
    m_normal.DeleteObject();
    m_selected.DeleteObject();
    m_focused.DeleteObject();
    m_disabled.DeleteObject();
    // Each load runs before "&& ok", so every requested image is tried even after an earlier
    // failure.
    bool ok = m_normal.LoadBitmap(normal);
    if (selected)
        ok = m_selected.LoadBitmap(selected) && ok;
    if (focused)
        ok = m_focused.LoadBitmap(focused) && ok;
    if (disabled)
        ok = m_disabled.LoadBitmap(disabled) && ok;
    Invalidate();
    return ok;
}

void CBitmapButton::DrawItem(CDC* dc, const CRect& rect, UINT state) {
    CBitmap* image = &m_normal;
    // Selected wins over focused, focused over disabled; a pressed focused button shows the
    // selected image when one is loaded.
    if ((state & ODS_SELECTED) && !m_selected.IsNull())
        image = &m_selected;
    else if ((state & ODS_FOCUS) && !m_focused.IsNull())
        image = &m_focused;
    else if ((state & ODS_DISABLED) && !m_disabled.IsNull())
        image = &m_disabled;
    if (!image->IsNull()) {
        CDC memory;
        memory.CreateCompatibleDC(dc);
        memory.SelectObject(image);
        // Copied at the image's own size, not stretched to the button.
        dc->BitBlt(0, 0, image->image().width(), image->image().height(), &memory, 0, 0, SRCCOPY);
    }
    // The dotted mark stands in for a focused image only when one is not on screen, and only once
    // the focus cues are on.
    const bool focusMark = (state & ODS_FOCUS) && !(state & ODS_NOFOCUSRECT) &&
                           (image != &m_focused || m_focused.IsNull());
    QPainter* painter = focusMark ? dc->painter() : nullptr;
    // Example: a 40 x 20 button gets an outline from (2, 2) to (37, 17), two pixels inside its
    // right and bottom edges; sizes of 6 or less are skipped.
    if (painter && rect.Width() > 6 && rect.Height() > 6) {
        painter->save();
        // The painter's state is saved and restored around the change, and antialiasing is off so
        // the dots fall on whole pixels.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(ToQColor(m_focusMark), 1, Qt::DotLine));
        // A 1-pixel outline of a w x h rectangle covers w + 1 x h + 1 pixels.
        painter->drawRect(QRect(rect.left + 2, rect.top + 2, rect.Width() - 5, rect.Height() - 5));
        painter->restore();
    }
}
