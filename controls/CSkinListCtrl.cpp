#include "controls/CSkinListCtrl.h"

#include "controls/CMemDC.h"

#include <algorithm>

namespace {
// Whether the item being drawn was selected before its pre-paint stage took
// the state away; read back in its post-paint stage. Items are drawn one at
// a time on the UI thread, so one flag serves every list.
bool g_itemWasSelected = false;
} // namespace

void CSkinListCtrl::PreSubclassWindow() {
    CListCtrl::PreSubclassWindow();
    // The list's default text colour is black, which would vanish on the
    // black text background every paint sets; callers may still change it.
    SetTextColor(kText);
    if (QWidget* header = HeaderWidget())
        m_SkinHeaderCtrl.SubclassWindow(header);
}

bool CSkinListCtrl::CreateScrollBars() {
    if (m_bScrollBarsReady)
        return true;
    if (!IsWindow())
        return false;
    if (!m_SkinVerticleScrollbar.IsWindow() &&
        !m_SkinVerticleScrollbar.Create(this, CRect(), 0, "", true))
        return false;
    if (!m_SkinHorizontalScrollbar.IsWindow() &&
        !m_SkinHorizontalScrollbar.Create(this, CRect(), 0, "", true))
        return false;
    m_SkinVerticleScrollbar.LinkList(this);
    m_SkinHorizontalScrollbar.LinkList(this);
    m_bScrollBarsReady = 1;
    // The skinned bars take over from the list's own.
    ShowOwnScrollBars(false);
    SetScrollBarReserve(kBarSize, kBarSize);
    PositionScrollBars();
    RefreshThumbs();
    return true;
}

void CSkinListCtrl::PositionScrollBars() {
    if (!m_bScrollBarsReady)
        return;
    CRect client;
    GetClientRect(&client);
    m_SkinVerticleScrollbar.MoveWindow(client.right - kBarSize, client.top, kBarSize,
                                       std::max(0, client.Height() - kBarSize));
    m_SkinHorizontalScrollbar.MoveWindow(client.left, client.bottom - kBarSize,
                                         std::max(0, client.Width() - kBarSize), kBarSize);
}

void CSkinListCtrl::RefreshThumbs() {
    if (!m_bScrollBarsReady)
        return;
    m_SkinVerticleScrollbar.UpdateThumbPosition();
    m_SkinHorizontalScrollbar.UpdateThumbPosition();
}

void CSkinListCtrl::OnCustomDraw(NMLVCUSTOMDRAW* draw, LRESULT* result) {
    *result = CDRF_DODEFAULT;
    switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        *result = CDRF_NOTIFYITEMDRAW;
        break;
    case CDDS_ITEMPREPAINT: {
        int item = static_cast<int>(draw->nmcd.dwItemSpec);
        g_itemWasSelected = GetItemState(item, LVIS_SELECTED) != 0;
        if (g_itemWasSelected) {
            draw->clrText = m_clrSelText;
            draw->clrTextBk = m_clrSelBk;
            SetItemState(item, 0, LVIS_SELECTED);
        }
        *result = CDRF_NOTIFYPOSTPAINT;
        break;
    }
    case CDDS_ITEMPOSTPAINT:
        if (g_itemWasSelected)
            SetItemState(static_cast<int>(draw->nmcd.dwItemSpec), LVIS_SELECTED, LVIS_SELECTED);
        break;
    default:
        break;
    }
}

BOOL CSkinListCtrl::OnEraseBkgnd(CDC*) {
    RefreshThumbs();
    return FALSE;
}

void CSkinListCtrl::OnPaint(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    CMemDC mem(dc, client);
    mem.FillSolidRect(client, kBackground);
    SetTextBkColor(kTextBackground);
    RefreshThumbs();
    CListCtrl::OnPaint(&mem);
    // The square where the two skinned bars meet belongs to the bars.
    if (m_bScrollBarsReady)
        mem.FillSolidRect(
            CRect(client.right - kBarSize, client.bottom - kBarSize, client.right, client.bottom),
            CSkinVerticleScrollbar::kBackground);
}

void CSkinListCtrl::OnSize(UINT type, int cx, int cy) {
    CListCtrl::OnSize(type, cx, cy);
    PositionScrollBars();
    RefreshThumbs();
}

BOOL CSkinListCtrl::OnMouseWheel(UINT flags, short delta, CPoint point) {
    RefreshThumbs();
    return CListCtrl::OnMouseWheel(flags, delta, point);
}

void CSkinListCtrl::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    RefreshThumbs();
    CListCtrl::OnKeyDown(key, repeat, flags);
}

void CSkinListCtrl::OnKeyUp(UINT key, UINT repeat, UINT flags) {
    RefreshThumbs();
    CListCtrl::OnKeyUp(key, repeat, flags);
}
