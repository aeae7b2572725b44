/*
 * Draws a report-style list and its column header inside one widget, keeping columns, display
 * order, rows and per-row state in memory. CHeaderCtrl holds no data: it reads its parent
 * CListCtrl's columns and order to answer queries and to paint. Changes to sizes, columns, items
 * or scroll positions go through Changed(), which lays out the list's own scroll bars, clamps the
 * scroll positions, places the header, syncs the bars and then invalidates. Painting runs
 * custom-draw callbacks around each visible row, and m_painting stops changes made during a paint
 * from asking for another paint.
 */
#include "platform/ui/ListCtrl.h"

#include "platform/ui/SysColors.h"
#include "platform/ui/WndWidget.h"

#include <QFontMetrics>
#include <QKeyEvent>

#include <algorithm>

namespace {
// Height of the header strip in pixels; HeaderHeight() returns 0 instead when LVS_NOCOLUMNHEADER
// is set.
constexpr int kHeaderHeight = 16;
// Rows moved per wheel notch.
constexpr int kWheelRows = 3;

int AlignOf(int format) {
    // Only the low two bits choose the alignment; any other value is left-aligned.
    switch (format & 0x3) {
    case LVCFMT_RIGHT:
        return Qt::AlignRight;
    case LVCFMT_CENTER:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft;
    }
}

// Only navigation keys map; 0 tells OnQtEvent to leave the event to Qt.
UINT VirtualKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    default:
        return 0;
    }
}

// Text without grey edge pixels, so that drawn colours are exact.
QFont CrispFont(const QWidget* widget) {
    QFont font = widget ? widget->font() : QFont();
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}
} // namespace

// ---- CHeaderCtrl ---------------------------------------------------------

CListCtrl* CHeaderCtrl::OwnerList() const {
    // When the parent is not a CListCtrl, every query reports no columns.
    return dynamic_cast<CListCtrl*>(GetParent());
}

int CHeaderCtrl::GetItemCount() const {
    CListCtrl* list = OwnerList();
    return list ? list->GetColumnCount() : 0;
}

bool CHeaderCtrl::GetItem(int index, HDITEM* item) const {
    CListCtrl* list = OwnerList();
    if (!list || !item || index < 0 || index >= list->GetColumnCount())
        return false;
    const CListCtrl::Column& column = list->m_columns[index];
    if (item->mask & HDI_TEXT) {
        // One place is kept back for a terminator: cchTextMax 8 gives at most 7 characters, and 0
        // or less gives an empty heading.
        std::size_t room = item->cchTextMax > 0 ? std::size_t(item->cchTextMax - 1) : 0;
        item->text = column.heading.substr(0, room);
    }
    if (item->mask & HDI_FORMAT)
        item->fmt = column.format;
    if (item->mask & HDI_WIDTH)
        item->cxy = column.width;
    if (item->mask & HDI_ORDER) {
        // The display position of column index in m_order.
        auto it = std::find(list->m_order.begin(), list->m_order.end(), index);
        item->iOrder = static_cast<int>(it - list->m_order.begin());
    }
    return true;
}

bool CHeaderCtrl::GetItemRect(int index, CRect* rect) const {
    CListCtrl* list = OwnerList();
    if (!list || !rect || index < 0 || index >= list->GetColumnCount())
        return false;
    // The left edge has no scroll offset because LayoutHeader shifts the header widget itself by
    // -m_xOffset.
    int left = list->ColumnLeft(index);
    *rect = CRect(left, 0, left + list->m_columns[index].width, list->HeaderHeight());
    return true;
}

BOOL CHeaderCtrl::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
    return TRUE;
}

void CHeaderCtrl::OnPaint(CDC* dc) {
    QPainter* p = dc->painter();
    if (!p)
        return;
    p->setFont(CrispFont(GetSafeHwnd()));
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
    // Headings are visited in column index order, but each is placed by display order through
    // GetItemRect.
    for (int i = 0; i < GetItemCount(); ++i) {
        HDITEM item;
        item.mask = HDI_TEXT | HDI_FORMAT;
        CRect rect;
        if (!GetItem(i, &item) || !GetItemRect(i, &rect))
            continue;
        Draw3dRect(dc, rect, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
        CRect text(rect.left + 4, rect.top, rect.right - 4, rect.bottom);
        dc->DrawText(item.text, text, AlignOf(item.fmt) | Qt::AlignVCenter | Qt::TextSingleLine);
    }
}

// ---- CListCtrl -----------------------------------------------------------

CListCtrl::CListCtrl()
    : m_bkColor(GetSysColor(COLOR_WINDOW)), m_textColor(GetSysColor(COLOR_WINDOWTEXT)),
      m_textBkColor(GetSysColor(COLOR_WINDOW)) {}

CListCtrl::~CListCtrl() {
    // The bars' handlers call into this object: cut them off before it goes.
    for (const QMetaObject::Connection& connection : m_barConnections)
        QObject::disconnect(connection);
}

bool CListCtrl::Create(DWORD style, const CRect& rect, CWnd* parent, int id) {
    if (!CWnd::Create(parent, rect, id, "", false))
        return false;
    // All style bits are replaced by the given style without the visible bit. Visibility is
    // applied last, after the header and scroll bars exist.
    ModifyStyle(~DWORD(0), style & ~DWORD(0x10000000));
    PreSubclassWindow();
    if (style & 0x10000000) // WS_VISIBLE
        ShowWindow(SW_SHOW);
    return true;
}

void CListCtrl::PreSubclassWindow() {
    if (QWidget* w = GetSafeHwnd())
        w->setFocusPolicy(Qt::StrongFocus);
    EnsureHeader();
}

void CListCtrl::EnsureHeader() {
    QWidget* self = GetSafeHwnd();
    // Runs once per widget: a non-null m_headerWidget means everything below is already built.
    if (!self || m_headerWidget)
        return;
    auto* header = new WndWidget(self);
    m_headerWidget = header;
    m_defaultHeader.SubclassWindow(header);
    m_defaultHeader.SetDlgCtrlID(0);
    header->show();

    // The list's own scroll bars, shown while there is something to scroll.
    auto* vbar = new QScrollBar(Qt::Vertical, self);
    auto* hbar = new QScrollBar(Qt::Horizontal, self);
    m_ownVBar = vbar;
    m_ownHBar = hbar;
    vbar->hide();
    hbar->hide();
    // One arrow click on the horizontal bar moves as far as a line scroll from OnHScroll.
    hbar->setSingleStep(kHorizontalLine);
    m_barConnections[0] =
        QObject::connect(vbar, &QScrollBar::valueChanged, vbar, [this](int value) {
            // m_syncingBars is set while SyncOwnScrollBars pushes values into the bars, so those
            // setValue calls do not come back here as scroll requests.
            if (!m_syncingBars)
                OnVScroll(SB_THUMBTRACK, static_cast<UINT>(value), nullptr);
        });
    m_barConnections[1] =
        QObject::connect(hbar, &QScrollBar::valueChanged, hbar, [this](int value) {
            if (!m_syncingBars)
                OnHScroll(SB_THUMBTRACK, static_cast<UINT>(value), nullptr);
        });
    Changed();
}

void CListCtrl::ShowOwnScrollBars(bool show) {
    m_ownBarsWanted = show;
    Changed();
}

void CListCtrl::LayoutOwnScrollBars() {
    // With the bars missing nothing is reserved for them, so ViewRect uses the whole area inside
    // the reserve.
    m_ownRight = m_ownBottom = 0;
    if (!m_ownVBar || !m_ownHBar)
        return;
    CRect client;
    GetClientRect(&client);
    const int extent = m_ownVBar->sizeHint().width();
    bool needV = false, needH = false;
    if (m_ownBarsWanted) {
        // Each bar takes room from the other's direction: settle in two rounds.
        for (int round = 0; round < 2; ++round) {
            int width = client.Width() - m_reserveRight - (needV ? extent : 0);
            int height = client.Height() - m_reserveBottom - (needH ? extent : 0);
            // Example with extent 16, rows 16 high, header 16, client 300x200 and 12 rows: round 0
            // fits (200-16)/16 = 11 rows, so needV; round 1 has height 200 minus 16 if a
            // horizontal bar is needed, which fits 10 rows.
            int rows = std::max(0, (height - HeaderHeight()) / ItemHeight());
            needV = GetItemCount() > rows;
            needH = TotalWidth() > width;
        }
    }
    m_ownRight = needV ? extent : 0;
    m_ownBottom = needH ? extent : 0;
    int right = client.Width() - m_reserveRight;
    int bottom = client.Height() - m_reserveBottom;
    // Both bars sit inside the reserved edges. The vertical bar is shortened by the horizontal
    // bar's height and the horizontal bar by the vertical bar's width, so they do not overlap in
    // the corner.
    m_ownVBar->setGeometry(right - extent, 0, extent, std::max(0, bottom - m_ownBottom));
    m_ownHBar->setGeometry(0, bottom - extent, std::max(0, right - m_ownRight), extent);
    m_ownVBar->setVisible(needV);
    m_ownHBar->setVisible(needH);
}

void CListCtrl::SyncOwnScrollBars() {
    if (!m_ownVBar || !m_ownHBar)
        return;
    m_syncingBars = true;
    // Limits come from the layout just computed; the values were already clamped by Changed.
    m_ownVBar->setRange(0, GetScrollLimit(SB_VERT));
    m_ownVBar->setPageStep(std::max(1, GetCountPerPage()));
    m_ownVBar->setValue(m_top);
    m_ownHBar->setRange(0, GetScrollLimit(SB_HORZ));
    m_ownHBar->setPageStep(std::max(1, ViewRect().Width()));
    m_ownHBar->setValue(m_xOffset);
    m_syncingBars = false;
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
    return dynamic_cast<CHeaderCtrl*>(CWnd::FromHandle(m_headerWidget));
}

int CListCtrl::HeaderHeight() const {
    return (GetStyle() & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight;
}

int CListCtrl::ItemHeight() const {
    QFontMetrics metrics(CrispFont(GetSafeHwnd()));
    // Font height plus 2 pixels of padding, and never under 14 pixels.
    return std::max(metrics.height() + 2, 14);
}

int CListCtrl::TotalWidth() const {
    int total = 0;
    for (const Column& c : m_columns)
        total += c.width;
    return total;
}

CRect CListCtrl::ViewRect() const {
    CRect client;
    GetClientRect(&client);
    // Space for reserves and own bars is taken off, and the area never becomes negative.
    client.right = std::max(client.left, client.right - m_reserveRight - m_ownRight);
    client.bottom = std::max(client.top, client.bottom - m_reserveBottom - m_ownBottom);
    return client;
}

// Sums the widths of the columns shown before col: with order {2,0,1} and widths 50, 60 and 70,
// ColumnLeft(0) is 70. A column missing from m_order gets the total width.
int CListCtrl::ColumnLeft(int col) const {
    int left = 0;
    for (int shown : m_order) {
        if (shown == col)
            break;
        left += m_columns[shown].width;
    }
    return left;
}

void CListCtrl::LayoutHeader() {
    if (!m_headerWidget)
        return;
    if (HeaderHeight() == 0) {
        m_headerWidget->hide();
        return;
    }
    CRect view = ViewRect();
    // The header is at least as wide as the visible width plus the offset, so after it is shifted
    // left it still covers the view.
    int width = std::max(view.Width() + m_xOffset, TotalWidth());
    m_headerWidget->setGeometry(-m_xOffset, 0, width, HeaderHeight());
    m_headerWidget->update();
}

void CListCtrl::SetScrollBarReserve(int right, int bottom) {
    m_reserveRight = std::max(0, right);
    m_reserveBottom = std::max(0, bottom);
    Changed();
}

void CListCtrl::Changed() {
    LayoutOwnScrollBars();
    // Positions stay inside the limits whatever changed the sizes.
    m_top = std::clamp(m_top, 0, GetScrollLimit(SB_VERT));
    m_xOffset = std::clamp(m_xOffset, 0, GetScrollLimit(SB_HORZ));
    // Order matters: the limits depend on ViewRect, which needs the bar sizes just laid out, and
    // the header is placed with the clamped m_xOffset.
    LayoutHeader();
    SyncOwnScrollBars();
    if (!m_painting)
        Invalidate();
}

int CListCtrl::InsertColumn(int col, const std::string& heading, int format, int width) {
    if (!IsWindow())
        return -1;
    // An out-of-range index inserts at the front or the end.
    col = std::clamp(col, 0, GetColumnCount());
    m_columns.insert(m_columns.begin() + col, Column{heading, format, std::max(0, width)});
    // Display entries at or above col shift up so they still name the same columns, and the new
    // column is shown at display position col.
    for (int& shown : m_order)
        if (shown >= col)
            ++shown;
    m_order.insert(m_order.begin() + col, col);
    for (Item& item : m_items)
        item.texts.insert(item.texts.begin() + std::min<std::size_t>(col, item.texts.size()), "");
    Changed();
    return col;
}

bool CListCtrl::SetColumnOrderArray(const std::vector<int>& order) {
    std::vector<int> sorted = order;
    // Only a permutation of 0..n-1 is accepted: {1,1,0} sorts to {0,1,1} and fails at position 2.
    // The length is checked against the column count afterwards.
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < static_cast<int>(sorted.size()); ++i)
        if (sorted[i] != i)
            return false;
    if (static_cast<int>(order.size()) != GetColumnCount())
        return false;
    m_order = order;
    Changed();
    return true;
}

std::vector<int> CListCtrl::GetColumnOrderArray() const {
    return m_order;
}

int CListCtrl::GetColumnWidth(int col) const {
    return col >= 0 && col < GetColumnCount() ? m_columns[col].width : 0;
}

bool CListCtrl::SetColumnWidth(int col, int width) {
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_columns[col].width = std::max(0, width);
    Changed();
    return true;
}

int CListCtrl::InsertItem(int index, const std::string& text) {
    if (!IsWindow())
        return -1;
    index = std::clamp(index, 0, GetItemCount());
    Item item;
    // A row always has at least one text, even when there are no columns.
    item.texts.assign(std::max<std::size_t>(1, m_columns.size()), "");
    item.texts[0] = text;
    m_items.insert(m_items.begin() + index, std::move(item));
    Changed();
    return index;
}

bool CListCtrl::SetItemText(int item, int subItem, const std::string& text) {
    if (item < 0 || item >= GetItemCount() || subItem < 0)
        return false;
    std::vector<std::string>& texts = m_items[item].texts;
    if (subItem >= static_cast<int>(texts.size()))
        texts.resize(subItem + 1);
    texts[subItem] = text;
    if (!m_painting)
        Invalidate();
    return true;
}

std::string CListCtrl::GetItemText(int item, int subItem) const {
    if (item < 0 || item >= GetItemCount() || subItem < 0 ||
        subItem >= static_cast<int>(m_items[item].texts.size()))
        return std::string();
    return m_items[item].texts[subItem];
}

bool CListCtrl::DeleteAllItems() {
    m_items.clear();
    m_top = 0;
    Changed();
    return true;
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
    if (item < 0 || item >= GetItemCount())
        return 0;
    return m_items[item].state & mask;
}

bool CListCtrl::SetItemState(int item, UINT state, UINT mask) {
    if (item < 0 || item >= GetItemCount())
        return false;
    UINT before = m_items[item].state;
    // Only bits in mask change: clearing LVIS_SELECTED keeps LVIS_FOCUSED.
    UINT after = (before & ~mask) | (state & mask);
    // In single-selection mode, newly selecting a row clears the selected bit on every row first;
    // this row's value is set right after.
    if ((after & LVIS_SELECTED) && !(before & LVIS_SELECTED) && (GetStyle() & LVS_SINGLESEL)) {
        for (Item& other : m_items)
            other.state &= ~UINT(LVIS_SELECTED);
    }
    m_items[item].state = after;
    // Changes made while the list paints (custom draw) must not ask for
    // another paint, or the list would repaint for ever.
    if (before != after && !m_painting)
        Invalidate();
    return true;
}

bool CListCtrl::GetItemRect(int item, CRect* rect, UINT) const {
    if (!rect || item < 0 || item >= GetItemCount())
        return false;
    int height = ItemHeight();
    // Rows above m_top get a negative top. The rectangle spans all columns in scrolled
    // coordinates.
    int top = HeaderHeight() + (item - m_top) * height;
    *rect = CRect(-m_xOffset, top, -m_xOffset + TotalWidth(), top + height);
    return true;
}

int CListCtrl::HitTest(CPoint point) const {
    CRect view = ViewRect();
    // Points in the header band or beyond the view's edges, where the reserves and bars are, hit
    // nothing.
    if (!view.PtInRect(point) || point.y < HeaderHeight())
        return -1;
    int item = m_top + (point.y - HeaderHeight()) / ItemHeight();
    // Below the last row or right of the last column gives -1.
    if (item >= GetItemCount() || point.x + m_xOffset >= TotalWidth())
        return -1;
    return item;
}

int CListCtrl::GetCountPerPage() const {
    // Only whole rows count; a partly visible last row is not included.
    int rows = (ViewRect().Height() - HeaderHeight()) / ItemHeight();
    return std::max(0, rows);
}

int CListCtrl::GetScrollLimit(int bar) const {
    if (bar == SB_VERT)
        return std::max(0, GetItemCount() - GetCountPerPage());
    return std::max(0, TotalWidth() - ViewRect().Width());
}

void CListCtrl::SetTop(int top) {
    // Both scroll setters clamp first and run Changed only when the position really moves.
    top = std::clamp(top, 0, GetScrollLimit(SB_VERT));
    if (top == m_top)
        return;
    m_top = top;
    Changed();
}

void CListCtrl::SetXOffset(int x) {
    x = std::clamp(x, 0, GetScrollLimit(SB_HORZ));
    if (x == m_xOffset)
        return;
    m_xOffset = x;
    Changed();
}

bool CListCtrl::EnsureVisible(int item) {
    if (item < 0 || item >= GetItemCount())
        return false;
    // With a page of 10 and m_top 0, item 15 becomes the last visible row at top 6. The floor of 1
    // still brings an item to the top when no row fits.
    int perPage = std::max(1, GetCountPerPage());
    if (item < m_top)
        SetTop(item);
    else if (item >= m_top + perPage)
        SetTop(item - perPage + 1);
    return true;
}

bool CListCtrl::Scroll(CSize size) {
    if (!IsWindow())
        return false;
    if (size.cy != 0)
        SetTop(m_top + size.cy / ItemHeight());
    if (size.cx != 0)
        SetXOffset(m_xOffset + size.cx);
    return true;
}

void CListCtrl::OnVScroll(UINT code, UINT pos, CWnd*) {
    int page = std::max(1, GetCountPerPage());
    switch (code) {
    case SB_LINEUP:
        SetTop(m_top - 1);
        break;
    case SB_LINEDOWN:
        SetTop(m_top + 1);
        break;
    case SB_PAGEUP:
        SetTop(m_top - page);
        break;
    case SB_PAGEDOWN:
        SetTop(m_top + page);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        // pos comes from the list's own bar or a scroll message; SetTop clamps it.
        SetTop(static_cast<int>(pos));
        break;
    case SB_TOP:
        SetTop(0);
        break;
    case SB_BOTTOM:
        SetTop(GetScrollLimit(SB_VERT));
        break;
    default:
        break;
    }
}

void CListCtrl::OnHScroll(UINT code, UINT pos, CWnd*) {
    // A page is the visible width in pixels.
    int page = std::max(1, ViewRect().Width());
    switch (code) {
    case SB_LINELEFT:
        SetXOffset(m_xOffset - kHorizontalLine);
        break;
    case SB_LINERIGHT:
        SetXOffset(m_xOffset + kHorizontalLine);
        break;
    case SB_PAGELEFT:
        SetXOffset(m_xOffset - page);
        break;
    case SB_PAGERIGHT:
        SetXOffset(m_xOffset + page);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        SetXOffset(static_cast<int>(pos));
        break;
    case SB_LEFT:
        SetXOffset(0);
        break;
    case SB_RIGHT:
        SetXOffset(GetScrollLimit(SB_HORZ));
        break;
    default:
        break;
    }
}

bool CListCtrl::SetBkColor(COLORREF color) {
    if (color != m_bkColor) {
        m_bkColor = color;
        if (!m_painting)
            Invalidate();
    }
    return true;
}

bool CListCtrl::SetTextColor(COLORREF color) {
    if (color != m_textColor) {
        m_textColor = color;
        if (!m_painting)
            Invalidate();
    }
    return true;
}

bool CListCtrl::SetTextBkColor(COLORREF color) {
    if (color != m_textBkColor) {
        m_textBkColor = color;
        if (!m_painting)
            Invalidate();
    }
    return true;
}

void CListCtrl::OnCustomDraw(NMLVCUSTOMDRAW*, LRESULT* result) {
    if (result)
        *result = CDRF_DODEFAULT;
}

BOOL CListCtrl::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(client, m_bkColor);
    return TRUE;
}

void CListCtrl::OnPaint(CDC* dc) {
    QPainter* p = dc ? dc->painter() : nullptr;
    if (!p)
        return;
    m_painting = true;
    // Font and clip are saved and restored so they do not reach later drawing on the same painter.
    p->save();
    p->setFont(CrispFont(GetSafeHwnd()));
    CRect view = ViewRect();
    // The clip leaves out the header band and the bars, so a row scrolled under the header is cut.
    p->setClipRect(QRect(view.left, view.top + HeaderHeight(), view.Width(),
                         std::max(0, view.Height() - HeaderHeight())));

    NMLVCUSTOMDRAW frame;
    frame.nmcd.dwDrawStage = CDDS_PREPAINT;
    frame.nmcd.dc = dc;
    frame.nmcd.rc = view;
    LRESULT frameResult = CDRF_DODEFAULT;
    // Per-row callbacks are made only if this frame call returns CDRF_NOTIFYITEMDRAW; by itself
    // OnCustomDraw here returns CDRF_DODEFAULT.
    OnCustomDraw(&frame, &frameResult);

    // One extra row covers the partly visible row at the bottom.
    int last = std::min(GetItemCount(), m_top + GetCountPerPage() + 1);
    for (int i = m_top; i < last; ++i) {
        NMLVCUSTOMDRAW draw;
        draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        draw.nmcd.dc = dc;
        GetItemRect(i, &draw.nmcd.rc);
        draw.nmcd.dwItemSpec = static_cast<UINT_PTR>(i);
        if (m_items[i].state & LVIS_SELECTED)
            draw.nmcd.uItemState |= CDIS_SELECTED;
        draw.clrText = m_textColor;
        draw.clrTextBk = m_textBkColor;
        LRESULT itemResult = CDRF_DODEFAULT;
        if (frameResult & CDRF_NOTIFYITEMDRAW)
            OnCustomDraw(&draw, &itemResult);
        if (!(itemResult & CDRF_SKIPDEFAULT)) {
            // The item's state as it is now: custom draw may have changed it.
            bool selected = (m_items[i].state & LVIS_SELECTED) != 0;
            // Selected rows ignore the custom-draw colours and use the system highlight colours.
            COLORREF text = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : draw.clrText;
            COLORREF back = selected ? GetSysColor(COLOR_HIGHLIGHT) : draw.clrTextBk;
            const CRect& row = draw.nmcd.rc;
            dc->SetBkMode(TRANSPARENT);
            dc->SetTextColor(text);
            for (int col : m_order) {
                int left = ColumnLeft(col) - m_xOffset;
                CRect cell(left, row.top, left + m_columns[col].width, row.bottom);
                dc->FillSolidRect(cell, back);
                CRect label(cell.left + 4, cell.top, cell.right - 4, cell.bottom);
                QString full = QString::fromStdString(GetItemText(i, col));
                // The text is cut with an ellipsis to the cell width less 4 pixels of padding on
                // each side.
                QString shown =
                    p->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, label.Width()));
                dc->DrawText(shown.toStdString(), label,
                             AlignOf(m_columns[col].format) | Qt::AlignVCenter |
                                 Qt::TextSingleLine);
            }
        }
        // The post-paint stage runs only when the item stage asked for it, and its result is
        // ignored.
        if (itemResult & CDRF_NOTIFYPOSTPAINT) {
            draw.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
            LRESULT ignored = CDRF_DODEFAULT;
            OnCustomDraw(&draw, &ignored);
        }
    }
    p->restore();
    m_painting = false;
}

void CListCtrl::OnSize(UINT, int, int) {
    Changed();
}

void CListCtrl::Select(int item) {
    if (item < 0 || item >= GetItemCount())
        return;
    // Clears selected and focused on every other row, then sets both on item; SetItemState
    // invalidates only rows whose state changed.
    for (int i = 0; i < GetItemCount(); ++i)
        if (i != item)
            SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EnsureVisible(item);
}

int CListCtrl::SelectedItem() const {
    for (int i = 0; i < GetItemCount(); ++i)
        if (m_items[i].state & LVIS_SELECTED)
            return i;
    return -1;
}

void CListCtrl::OnLButtonDown(UINT, CPoint point) {
    SetFocus();
    int item = HitTest(point);
    if (item >= 0)
        Select(item);
}

BOOL CListCtrl::OnMouseWheel(UINT, short delta, CPoint) {
    if (delta == 0)
        return TRUE;
    // 120 units make one notch. A smaller delta from a fine-grained wheel still counts as one
    // notch in its direction, and a positive delta scrolls up: 240 moves m_top up 6 rows.
    int notches = delta / 120;
    if (notches == 0)
        notches = delta > 0 ? 1 : -1;
    SetTop(m_top - notches * kWheelRows);
    return TRUE;
}

void CListCtrl::OnKeyDown(UINT key, UINT, UINT) {
    // current is -1 when nothing is selected, and Up or Down then select row 0. In an empty list
    // last is -1, and Select ignores the out-of-range index.
    int current = SelectedItem();
    int page = std::max(1, GetCountPerPage());
    int last = GetItemCount() - 1;
    switch (key) {
    case VK_UP:
        Select(current < 0 ? 0 : std::max(0, current - 1));
        break;
    case VK_DOWN:
        Select(current < 0 ? 0 : std::min(last, current + 1));
        break;
    case VK_PRIOR:
        Select(std::max(0, current - page));
        break;
    case VK_NEXT:
        Select(std::min(last, std::max(0, current) + page));
        break;
    case VK_HOME:
        Select(0);
        break;
    case VK_END:
        Select(last);
        break;
    case VK_LEFT:
        OnHScroll(SB_LINELEFT, 0, nullptr);
        break;
    case VK_RIGHT:
        OnHScroll(SB_LINERIGHT, 0, nullptr);
        break;
    default:
        break;
    }
}

void CListCtrl::OnKeyUp(UINT, UINT, UINT) {}

bool CListCtrl::OnQtEvent(QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    UINT vk = VirtualKey(key->key());
    if (vk == 0)
        return false;
    // The repeat count is at least 1.
    UINT repeat = static_cast<UINT>(std::max(1, key->count()));
    if (event->type() == QEvent::KeyPress)
        OnKeyDown(vk, repeat, 0);
    else
        OnKeyUp(vk, repeat, 0);
    // True marks the key as handled, so Qt does not process it further.
    return true;
}
