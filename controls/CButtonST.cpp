/*
 * Self-drawn push button or checkbox whose painting is split into background, border, text and
 * focus steps. Each step reads state flags that DrawItem refreshes from the item state before
 * calling them. PreSubclassWindow must run once the window exists: it records the type, decides
 * checkbox behaviour and switches the window to owner draw, and Create calls it for buttons made
 * in code. m_bMouseOnButton is set by mouse moves and cleared through CancelHover on leave, focus
 * loss, deactivation and disabling. A click is armed on press and confirmed on release inside the
 * client area, and OnQtEvent relays every event to the tooltip.
 */
#include "controls/CButtonST.h"

#include "platform/ui/SysColors.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QWidget>

CButtonST::CButtonST() {
    // No repaint is asked for, as no window exists yet at construction.
    SetDefaultColors(false);
}

CButtonST::~CButtonST() = default;

bool CButtonST::Create(const std::string& text, DWORD style, const CRect& rect, CWnd* parent,
                       int id) {
    if (!CWnd::Create(parent, rect, id, text, (style & 0x10000000) != 0))
        return false;
    // All style bits are removed and `style` is added, so PreSubclassWindow then reads exactly the
    // requested style back.
    ModifyStyle(~DWORD(0), style);
    PreSubclassWindow();
    return true;
}

void CButtonST::SetDefaultColors(bool repaint) {
    // All three background slots get the button-face colour and all three text slots the
    // button-text colour, so the button looks plain until SetColor changes a slot.
    for (int i : {BTNST_COLOR_BK_IN, BTNST_COLOR_BK_OUT, BTNST_COLOR_BK_FOCUS})
        m_crColors[i] = GetSysColor(COLOR_BTNFACE);
    for (int i : {BTNST_COLOR_FG_IN, BTNST_COLOR_FG_OUT, BTNST_COLOR_FG_FOCUS})
        m_crColors[i] = GetSysColor(COLOR_BTNTEXT);
    if (repaint)
        Invalidate();
}

bool CButtonST::SetColor(int index, COLORREF color, bool repaint) {
    // Out-of-range indices are refused and the colours stay as they were; GetColor answers 0 for
    // them.
    if (index < 0 || index >= BTNST_MAX_COLORS)
        return false;
    m_crColors[index] = color;
    if (repaint)
        Invalidate();
    return true;
}

COLORREF CButtonST::GetColor(int index) const {
    return index >= 0 && index < BTNST_MAX_COLORS ? m_crColors[index] : 0;
}

void CButtonST::SetFlat(bool flat, bool repaint) {
    m_bIsFlat = flat;
    if (repaint)
        Invalidate();
}

void CButtonST::DrawBorder(bool enable, bool repaint) {
    m_bDrawBorder = enable;
    if (repaint)
        Invalidate();
}

void CButtonST::DrawFlatFocus(bool enable, bool repaint) {
    m_bDrawFlatFocus = enable;
    if (repaint)
        Invalidate();
}

void CButtonST::SetCheck(int check, bool repaint) {
    // Ignored on a push button, so m_nCheck stays 0 there unless a click toggles it.
    if (!m_bIsCheckBox)
        return;
    // For example, SetCheck(2) stores 1 and SetCheck(-1) stores 0.
    m_nCheck = (check == 1 || check == 2) ? 1 : 0;
    if (repaint)
        Invalidate();
}

void CButtonST::SetTooltipText(const std::string& text, bool activate) {
    // The tooltip is created again whenever its owner is not this button's current window, and the
    // width limit is set each time it is created.
    if (!m_ToolTip.IsCreated() || m_ToolTip.Owner() != GetSafeHwnd()) {
        m_ToolTip.Create(GetSafeHwnd());
        m_ToolTip.SetMaxTipWidth(kMaxTipWidth);
    }
    m_ToolTip.SetText(text);
    m_ToolTip.Activate(activate);
}

void CButtonST::ActivateTooltip(bool activate) {
    // Without a created tooltip nothing happens; SetTooltipText or any relayed event creates one.
    if (m_ToolTip.IsCreated())
        m_ToolTip.Activate(activate);
}

void CButtonST::SetButtonStyle(UINT style, bool redraw) {
    // Only a default or an ordinary push type changes m_bIsDefault; other types leave it as it
    // was.
    DWORD type = style & kButtonTypeBits;
    if (type == BS_DEFPUSHBUTTON)
        m_bIsDefault = true;
    else if (type == BS_PUSHBUTTON)
        m_bIsDefault = false;
    // Two bits are cleared from the requested style and owner draw is forced, so the window keeps
    // painting through DrawItem whatever type is asked for.
    DWORD applied = (style & ~DWORD(0x10 | 0x4)) | BS_OWNERDRAW;
    // Only the low 16 bits of the window style are replaced; higher bits stay.
    ModifyStyle(0xFFFF, applied & 0xFFFF);
    if (redraw)
        Invalidate();
}

UINT CButtonST::GetDlgCode() const {
    return DLGC_BUTTON | (m_bIsDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
}

void CButtonST::OnSysColorChange() {
    // Custom colours set with SetColor are lost: every slot goes back to a system colour.
    SetDefaultColors(false);
    Invalidate();
}

void CButtonST::PreSubclassWindow() {
    DWORD style = GetStyle();
    // The type is read before owner draw overwrites it. Afterwards the window style no longer
    // shows it, so m_nTypeStyle and m_bIsCheckBox are its only record.
    m_nTypeStyle = style & kButtonTypeBits;
    if (m_nTypeStyle & 0x2)
        m_bIsCheckBox = true;
    // A default push button is remembered in m_bIsDefault and then treated as an ordinary push
    // type.
    if (m_nTypeStyle == BS_DEFPUSHBUTTON) {
        m_bIsDefault = true;
        m_nTypeStyle = BS_PUSHBUTTON;
    }
    ModifyStyle(kButtonTypeBits, BS_OWNERDRAW);
    CButton::PreSubclassWindow();
}

void CButtonST::CancelHover() {
    // Only a flat button ever sets the hover flag, so a non-flat one needs no repaint here.
    if (m_bIsFlat && m_bMouseOnButton) {
        m_bMouseOnButton = false;
        Invalidate();
    }
}

void CButtonST::OnMouseMove(UINT flags, CPoint point) {
    CButton::OnMouseMove(flags, point);
    // The pointer is over this button when it lies inside its rectangle
    // (moves outside reach a button only while it holds the mouse).
    CRect client;
    GetClientRect(&client);
    // This is computed before the early return below, which may skip its use.
    bool underPointer = IsWindowVisible() && client.PtInRect(point);
    // While the left button is held, a button that is not already hovered ignores moves, so
    // dragging in from elsewhere does not light it. Non-flat buttons never track.
    if (((flags & MK_LBUTTON) && !m_bMouseOnButton) || !m_bIsFlat)
        return;
    // With m_bAlwaysTrack, the default, hover follows the pointer even when the application has no
    // active window; otherwise an active window is needed.
    bool reference = m_bAlwaysTrack ? true : QApplication::activeWindow() != nullptr;
    if (underPointer && reference) {
        if (!m_bMouseOnButton) {
            m_bMouseOnButton = true;
            Invalidate();
        }
    } else {
        CancelHover();
    }
}

void CButtonST::OnMouseLeave() {
    CancelHover();
    CButton::OnMouseLeave();
}

QWidget* CButtonST::NextDlgTabItem() const {
    QWidget* self = GetSafeHwnd();
    QWidget* parent = self ? self->parentWidget() : nullptr;
    if (!parent)
        return nullptr;
    // Walks the focus chain from the next widget until it wraps back to this one or ends. Widgets
    // with another parent are passed over.
    for (QWidget* w = self->nextInFocusChain(); w && w != self; w = w->nextInFocusChain()) {
        if (w->parentWidget() == parent && w->isEnabled() && w->isVisible() &&
            (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

void CButtonST::OnLButtonDown(UINT flags, CPoint point) {
    // A press on a disabled button is not armed, so its release cannot click.
    m_bClickArmed = IsWindowEnabled();
    CButton::OnLButtonDown(flags, point);
}

void CButtonST::OnLButtonUp(UINT flags, CPoint point) {
    CRect client;
    GetClientRect(&client);
    // A click needs an armed press, a still-enabled button and a release inside the client
    // rectangle, so releasing outside cancels it. Disarming right after makes each press good for
    // at most one click.
    bool click = m_bClickArmed && IsWindowEnabled() && client.PtInRect(point);
    m_bClickArmed = false;
    // The button handles its own click first; the parent then hears of it.
    if (click)
        OnClicked();
    CButton::OnLButtonUp(flags, point);
}

void CButtonST::OnLButtonDblClk(UINT flags, CPoint point) {
    // A double click is a second press: a checkbox toggles twice.
    OnLButtonDown(flags, point);
}

void CButtonST::OnClicked() {
    // Taking the focus first moves the focus rectangle and focus colours to this button.
    SetFocus();
    if (m_bIsCheckBox) {
        // Toggles between 0 and 1, whatever SetCheck stored before.
        m_nCheck = m_nCheck ? 0 : 1;
        Invalidate();
    }
}

bool CButtonST::OnQtEvent(QEvent* event) {
    // This check runs on every event, so a tooltip exists even when no text was ever set.
    if (!m_ToolTip.IsCreated() || m_ToolTip.Owner() != GetSafeHwnd()) {
        m_ToolTip.Create(GetSafeHwnd());
        m_ToolTip.SetMaxTipWidth(kMaxTipWidth);
    }
    m_ToolTip.RelayEvent(event);
    switch (event->type()) {
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat releases are ignored, so holding Space down clicks once, on the final
        // release.
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat() && IsWindowEnabled())
            OnClicked();
        break;
    }
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
        CancelHover();
        break;
    case QEvent::EnabledChange:
        // A disabled button hands the focus to the next tab item of its
        // parent, or to the parent when there is none, and stops hovering.
        if (!IsWindowEnabled()) {
            m_bClickArmed = false;
            if (QWidget* next = NextDlgTabItem())
                next->setFocus(Qt::TabFocusReason);
            else if (CWnd* parent = GetParent())
                parent->SetFocus();
            CancelHover();
        }
        break;
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
        OnSysColorChange();
        break;
    default:
        break;
    }
    // The event always goes on to the base class; this handler never consumes it.
    return CButton::OnQtEvent(event);
}

void CButtonST::DrawItem(CDC* dc, const CRect& itemRect, UINT state) {
    // A checked checkbox is drawn as pressed even when it is not held.
    if (m_bIsCheckBox)
        m_bIsPressed = (state & ODS_SELECTED) || m_nCheck != 0;
    else
        m_bIsPressed = (state & ODS_SELECTED) != 0;
    m_bIsFocused = (state & ODS_FOCUS) != 0;
    m_bIsDisabled = (state & ODS_DISABLED) != 0;
    dc->SetBkMode(TRANSPARENT);

    CRect rect = itemRect;
    // The background may shrink rect by one pixel on each side for the black frame, so the border
    // is drawn inside that frame.
    OnDrawBackground(dc, &rect);
    OnDrawBorder(dc, &rect);

    std::string title = GetWindowText();
    if (!title.empty()) {
        CRect caption = itemRect;
        // The text gets its own copy of the full item rectangle, not the one the background
        // shrank.
        OnDrawText(dc, title, &caption);
    }

    if (m_bIsFocused && (!m_bIsFlat || m_bDrawFlatFocus)) {
        // Inset by 3 pixels: an item 0,0,80,24 gets a focus rectangle 3,3,77,21.
        CRect focus(itemRect.left + 3, itemRect.top + 3, itemRect.right - 3, itemRect.bottom - 3);
        DrawFocusRect(dc, focus);
    }
}

void CButtonST::OnDrawBackground(CDC* dc, CRect* rect) {
    // Non-flat buttons get a black frame when focused or default, and everything after is drawn
    // one pixel inside it.
    if (!m_bIsFlat && (m_bIsFocused || m_bIsDefault)) {
        FrameRect(dc, *rect, RGB(0, 0, 0));
        *rect = CRect(rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1);
    }
    COLORREF color;
    // Hover or pressed wins over focus when choosing the fill colour.
    if (m_bMouseOnButton || m_bIsPressed)
        color = m_crColors[BTNST_COLOR_BK_IN];
    else if (m_bIsFocused)
        color = m_crColors[BTNST_COLOR_BK_FOCUS];
    else
        color = m_crColors[BTNST_COLOR_BK_OUT];
    dc->FillSolidRect(*rect, color);
}

void CButtonST::OnDrawBorder(CDC* dc, CRect* rect) {
    const CRect& r = *rect;
    // When pressed, a flat button gets a sunken edge only if borders are enabled, and a non-flat
    // one gets a single shadow frame. The raised edge below is then skipped.
    if (m_bIsPressed) {
        if (m_bIsFlat) {
            if (m_bDrawBorder)
                Draw3dRect(dc, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        } else {
            FrameRect(dc, r, GetSysColor(COLOR_BTNSHADOW));
        }
        return;
    }
    // The non-flat raised edge is two light lines on the top and left, outer then inner, and two
    // dark lines on the bottom and right.
    if (!m_bIsFlat) {
        DrawLineTo(dc, CPoint(r.left, r.bottom - 1), CPoint(r.left, r.top),
                   GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawLineTo(dc, CPoint(r.left, r.top), CPoint(r.right, r.top),
                   GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawLineTo(dc, CPoint(r.left + 1, r.bottom - 1), CPoint(r.left + 1, r.top + 1),
                   GetSysColor(COLOR_3DLIGHT));
        DrawLineTo(dc, CPoint(r.left + 1, r.top + 1), CPoint(r.right, r.top + 1),
                   GetSysColor(COLOR_3DLIGHT));
        DrawLineTo(dc, CPoint(r.left, r.bottom - 1), CPoint(r.right - 1, r.bottom - 1),
                   GetSysColor(COLOR_3DDKSHADOW));
        DrawLineTo(dc, CPoint(r.right - 1, r.bottom - 1), CPoint(r.right - 1, r.top - 1),
                   GetSysColor(COLOR_3DDKSHADOW));
        DrawLineTo(dc, CPoint(r.left + 1, r.bottom - 2), CPoint(r.right - 2, r.bottom - 2),
                   GetSysColor(COLOR_BTNSHADOW));
        DrawLineTo(dc, CPoint(r.right - 2, r.bottom - 2), CPoint(r.right - 2, r.top),
                   GetSysColor(COLOR_BTNSHADOW));
        return;
    }
    // A flat button that is not pressed gets a raised edge only while hovered and with borders
    // enabled.
    if (m_bMouseOnButton && m_bDrawBorder)
        Draw3dRect(dc, r, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
}

void CButtonST::OnDrawText(CDC* dc, const std::string& text, CRect* rect) {
    QPainter* p = dc->painter();
    if (!p)
        return;
    // A pressed push button's text shifts by m_ptPressedOffset, one pixel right and down; a
    // checkbox caption stays put.
    if (m_bIsPressed && !m_bIsCheckBox)
        *rect = CRect(rect->left + m_ptPressedOffset.x, rect->top + m_ptPressedOffset.y,
                      rect->right + m_ptPressedOffset.x, rect->bottom + m_ptPressedOffset.y);
    QFont font = GetSafeHwnd() ? GetSafeHwnd()->font() : QFont();
    font.setStyleStrategy(QFont::NoAntialias);
    p->setFont(font);
    const QString qtext = QString::fromStdString(text);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // Measure the wrapped text and centre it in the rectangle it had.
    QRect measured = QFontMetrics(font).boundingRect(
        QRect(rect->left, rect->top, std::max(1, rect->Width()), std::max(1, rect->Height())),
        flags, qtext);
    CRect centre = *rect;
    int left = centre.left + (centre.Width() - measured.width()) / 2;
    int top = centre.top + (centre.Height() - measured.height()) / 2;
    CRect caption(left, top, left + measured.width(), top + measured.height());
    // Disabled text ignores the colour slots: a highlight copy one pixel down and right lies under
    // the shadow-coloured text, giving an embossed look.
    if (m_bIsDisabled) {
        CRect shadow(caption.left + 1, caption.top + 1, caption.right + 1, caption.bottom + 1);
        dc->SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
        dc->DrawText(text, shadow, flags);
        dc->SetTextColor(GetSysColor(COLOR_BTNSHADOW));
        dc->DrawText(text, caption, flags);
        return;
    }
    COLORREF fg, bk;
    if (m_bMouseOnButton || m_bIsPressed) {
        fg = m_crColors[BTNST_COLOR_FG_IN];
        bk = m_crColors[BTNST_COLOR_BK_IN];
    } else if (m_bIsFocused) {
        fg = m_crColors[BTNST_COLOR_FG_FOCUS];
        bk = m_crColors[BTNST_COLOR_BK_FOCUS];
    } else {
        fg = m_crColors[BTNST_COLOR_FG_OUT];
        bk = m_crColors[BTNST_COLOR_BK_OUT];
    }
    dc->SetTextColor(fg);
    dc->SetBkColor(bk);
    dc->DrawText(text, caption, flags);
}
