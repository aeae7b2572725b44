// CButtonST: a self-drawn button with a flat look, hover highlighting, an
// optional 3D border, checkbox behaviour and a tooltip.
//
// Whether it acts as a checkbox is decided once, when it takes over its
// window, by bit 0x2 of the button type in the window's style (so checkbox,
// auto checkbox, auto three-state and even owner-draw types make a checkbox,
// three-state and push buttons do not). A checkbox toggles its check state on
// every click, before the parent hears of the click. A double click counts as
// a second click.
//
// Hover tracking only works on a flat button; the flat button then draws a
// raised border while the pointer is over it. Colours: background and text
// for three states (hovered or pressed, normal, focused).
#pragma once

#include "platform/ui/ButtonStyles.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ToolTipCtrl.h"

#include <string>

class CButtonST : public CButton {
public:
    enum ColorIndex : int {
        BTNST_COLOR_BK_IN = 0,
        BTNST_COLOR_FG_IN,
        BTNST_COLOR_BK_OUT,
        BTNST_COLOR_FG_OUT,
        BTNST_COLOR_BK_FOCUS,
        BTNST_COLOR_FG_FOCUS,
        BTNST_MAX_COLORS
    };
    static constexpr int kMaxTipWidth = 400;

    CButtonST();
    ~CButtonST() override;

    using CWnd::Create;
    // Creates the button with `style` and takes it over, as for a button of
    // a dialog template.
    bool Create(const std::string& text, DWORD style, const CRect& rect, CWnd* parent, int id);

    bool IsCheckBox() const { return m_bIsCheckBox; }
    bool IsDefault() const { return m_bIsDefault; }
    bool IsFlat() const { return m_bIsFlat; }
    bool IsMouseOver() const { return m_bMouseOnButton; }
    int GetCheck() const { return m_nCheck; }
    // Checkbox only: 1 or 2 check it, anything else clears it.
    void SetCheck(int check, bool repaint = true);

    void SetFlat(bool flat, bool repaint = true);
    void SetAlwaysTrack(bool always) { m_bAlwaysTrack = always; }
    void DrawBorder(bool enable, bool repaint = true);
    void DrawFlatFocus(bool enable, bool repaint = true);
    bool SetColor(int index, COLORREF color, bool repaint = true);
    COLORREF GetColor(int index) const;
    void SetDefaultColors(bool repaint = true);
    void SetTooltipText(const std::string& text, bool activate = true);
    void ActivateTooltip(bool activate = true);
    const CToolTipCtrl& Tooltip() const { return m_ToolTip; }

    // Style change of the button: type 1 makes it the default button, type 0
    // ordinary; the window keeps drawing itself.
    void SetButtonStyle(UINT style, bool redraw = true);
    // The dialog code: a default or an ordinary push button.
    UINT GetDlgCode() const;
    // The system colours changed: back to the default colours.
    void OnSysColorChange();

    void PreSubclassWindow() override;
    void DrawItem(CDC* dc, const CRect& rect, UINT state) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    bool OnQtEvent(QEvent* event) override;

protected:
    virtual void OnDrawBackground(CDC* dc, CRect* rect);
    virtual void OnDrawBorder(CDC* dc, CRect* rect);
    virtual void OnDrawText(CDC* dc, const std::string& text, CRect* rect);
    // The button's own handling of its click (before the parent's).
    void OnClicked();
    void CancelHover();
    // The sibling after this button in the parent's tab order that can take
    // the focus (visible, enabled, reached by Tab), or null.
    QWidget* NextDlgTabItem() const;

private:
    bool m_bIsFlat = true;
    bool m_bDrawBorder = true;
    bool m_bDrawFlatFocus = false;
    bool m_bAlwaysTrack = true;
    bool m_bMouseOnButton = false;
    bool m_bIsPressed = false;
    bool m_bIsFocused = false;
    bool m_bIsDisabled = false;
    bool m_bIsDefault = false;
    bool m_bIsCheckBox = false;
    int m_nCheck = 0;
    DWORD m_nTypeStyle = 0;
    CPoint m_ptPressedOffset{1, 1};
    COLORREF m_crColors[BTNST_MAX_COLORS];
    CToolTipCtrl m_ToolTip;
    bool m_bClickArmed = false;
};
