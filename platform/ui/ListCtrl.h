// A list view in report mode with its header control.
//
// CListCtrl keeps columns, items and item states itself and paints its rows
// below a CHeaderCtrl child window (control id 0). Painting goes through the
// custom-draw stages (OnCustomDraw): a derived list may change an item's
// text colours or state before it is drawn and after. A selected item is
// drawn in the highlight colours unless its selected state was taken away in
// the item pre-paint stage.
//
// Scrolling follows the report view: the vertical position counts rows, the
// horizontal position pixels. GetScrollLimit is the largest position, 0 when
// everything fits. Scroll() moves by pixels (vertically in whole rows);
// OnHScroll/OnVScroll take the scroll-bar codes. The list shows its own
// scroll bars at the right and bottom edges while there is something to
// scroll; wheel and keys scroll it too. A derived class may replace the own
// bars with bars of its own (ShowOwnScrollBars(false), and reserve their
// room with SetScrollBarReserve).
//
// UI thread only.
#pragma once

#include "platform/ui/Wnd.h"

#include <QPointer>
#include <QScrollBar>

#include <string>
#include <vector>

using LRESULT = long;

// List view styles (the ones the report view honours).
enum : DWORD {
    LVS_REPORT = 0x0001,
    LVS_SINGLESEL = 0x0004,
    LVS_SHOWSELALWAYS = 0x0008,
    LVS_NOCOLUMNHEADER = 0x4000,
};

// Item states.
enum : UINT { LVIS_FOCUSED = 0x0001, LVIS_SELECTED = 0x0002 };

// Column formats.
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };

// Key codes handed to OnKeyDown / OnKeyUp.
enum : UINT {
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
};

// Item rectangle parts.
enum : UINT { LVIR_BOUNDS = 0 };

// Scroll bars and scroll codes.
enum : int { SB_HORZ = 0, SB_VERT = 1 };
enum : UINT {
    SB_LINEUP = 0,
    SB_LINELEFT = 0,
    SB_LINEDOWN = 1,
    SB_LINERIGHT = 1,
    SB_PAGEUP = 2,
    SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3,
    SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_LEFT = 6,
    SB_BOTTOM = 7,
    SB_RIGHT = 7,
    SB_ENDSCROLL = 8,
};

// Custom-draw stages and results.
enum : DWORD {
    CDDS_PREPAINT = 0x00000001,
    CDDS_POSTPAINT = 0x00000002,
    CDDS_ITEM = 0x00010000,
    CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT,
    CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT,
};
enum : LRESULT {
    CDRF_DODEFAULT = 0x00,
    CDRF_SKIPDEFAULT = 0x04,
    CDRF_NOTIFYPOSTPAINT = 0x10,
    CDRF_NOTIFYITEMDRAW = 0x20,
};
enum : UINT { CDIS_SELECTED = 0x0001, CDIS_FOCUS = 0x0010 };

struct NMCUSTOMDRAW {
    DWORD dwDrawStage = 0;
    CDC* dc = nullptr;
    CRect rc;
    UINT_PTR dwItemSpec = 0;
    UINT uItemState = 0;
};

struct NMLVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText = 0;
    COLORREF clrTextBk = 0;
    int iSubItem = 0;
};

// Header item fields.
enum : UINT { HDI_WIDTH = 0x01, HDI_TEXT = 0x02, HDI_FORMAT = 0x04, HDI_ORDER = 0x80 };

struct HDITEM {
    UINT mask = 0;
    int cxy = 0;
    std::string text; // filled up to cchTextMax - 1 characters
    int cchTextMax = 256;
    int fmt = 0;
    int iOrder = 0;
};

class CListCtrl;

// The header of a list view: one item per column, laid out in display order.
// Its items are the list's columns. The default painting draws plain
// captions; skinned headers override OnPaint.
class CHeaderCtrl : public CWnd {
public:
    int GetItemCount() const;
    bool GetItem(int index, HDITEM* item) const;
    // The item's rectangle in the header's client coordinates.
    bool GetItemRect(int index, CRect* rect) const;

    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint(CDC* dc) override;

protected:
    CListCtrl* OwnerList() const;
};

class CListCtrl : public CWnd {
public:
    CListCtrl();
    ~CListCtrl() override;

    using CWnd::Create;
    // Creates the list window with its header and runs PreSubclassWindow, as
    // taking over a template control does.
    bool Create(DWORD style, const CRect& rect, CWnd* parent, int id);

    // ---- columns
    int InsertColumn(int col, const std::string& heading, int format = LVCFMT_LEFT, int width = 80);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    // order[i] is the column shown at display position i.
    bool SetColumnOrderArray(const std::vector<int>& order);
    std::vector<int> GetColumnOrderArray() const;
    int GetColumnWidth(int col) const;
    bool SetColumnWidth(int col, int width);

    // ---- items
    int InsertItem(int index, const std::string& text);
    bool SetItemText(int item, int subItem, const std::string& text);
    std::string GetItemText(int item, int subItem) const;
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    bool DeleteAllItems();
    UINT GetItemState(int item, UINT mask) const;
    bool SetItemState(int item, UINT state, UINT mask);
    // The item's row in client coordinates (it may lie outside the view).
    bool GetItemRect(int item, CRect* rect, UINT code = LVIR_BOUNDS) const;
    // The item under `point` (client coordinates), or -1.
    int HitTest(CPoint point) const;
    int GetTopIndex() const { return m_top; }
    int GetCountPerPage() const;
    bool EnsureVisible(int item);

    // ---- colours
    COLORREF GetBkColor() const { return m_bkColor; }
    bool SetBkColor(COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }
    bool SetTextColor(COLORREF color);
    COLORREF GetTextBkColor() const { return m_textBkColor; }
    bool SetTextBkColor(COLORREF color);

    CHeaderCtrl* GetHeaderCtrl() const;
    int HeaderHeight() const;

    // ---- scrolling
    int GetScrollPos(int bar) const { return bar == SB_VERT ? m_top : m_xOffset; }
    int GetScrollLimit(int bar) const;
    bool Scroll(CSize size);
    // The scroll messages of the list's own bars.
    virtual void OnHScroll(UINT code, UINT pos, CWnd* bar);
    virtual void OnVScroll(UINT code, UINT pos, CWnd* bar);

    // ---- handlers (default handling)
    virtual void OnCustomDraw(NMLVCUSTOMDRAW* draw, LRESULT* result);
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnKeyUp(UINT key, UINT repeat, UINT flags);
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    bool OnQtEvent(QEvent* event) override;
    void PreSubclassWindow() override;

    // Pixels one line step moves the view sideways.
    static constexpr int kHorizontalLine = 8;

protected:
    // Room at the right and bottom edges that skinned scroll bars cover; the
    // rows and the page sizes leave it out.
    void SetScrollBarReserve(int right, int bottom);
    // Shows or hides the list's own scroll bars for good.
    void ShowOwnScrollBars(bool show);
    // The header's window, whichever object handles it now.
    QWidget* HeaderWidget() const { return m_headerWidget; }

private:
    friend class CHeaderCtrl;
    struct Column {
        std::string heading;
        int format = LVCFMT_LEFT;
        int width = 0;
    };
    struct Item {
        std::vector<std::string> texts;
        UINT state = 0;
    };

    void EnsureHeader();
    void LayoutHeader();
    void LayoutOwnScrollBars();
    void SyncOwnScrollBars();
    void Changed();
    int ItemHeight() const;
    int TotalWidth() const;
    CRect ViewRect() const;
    int ColumnLeft(int col) const;
    void SetTop(int top);
    void SetXOffset(int x);
    void Select(int item);
    int SelectedItem() const;

    std::vector<Column> m_columns;
    std::vector<int> m_order;
    std::vector<Item> m_items;
    CHeaderCtrl m_defaultHeader;
    QPointer<QWidget> m_headerWidget;
    QPointer<QScrollBar> m_ownVBar, m_ownHBar;
    QMetaObject::Connection m_barConnections[2];
    bool m_ownBarsWanted = true;
    bool m_syncingBars = false;
    int m_ownRight = 0, m_ownBottom = 0; // room the own bars take now
    int m_top = 0;
    int m_xOffset = 0;
    int m_reserveRight = 0, m_reserveBottom = 0;
    bool m_painting = false;
    COLORREF m_bkColor;
    COLORREF m_textColor;
    COLORREF m_textBkColor;
};
