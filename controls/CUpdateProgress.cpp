#include "controls/CUpdateProgress.h"

#include "platform/ui/UiThread.h"

#include <QWidget>

namespace {
constexpr COLORREF kTrack = RGB(0, 0, 0);
// Fill colour when the bar bitmap could not be loaded.
constexpr COLORREF kFallbackFill = RGB(226, 180, 84);
} // namespace

QWidget* CUpdateProgress::CreateWidget(QWidget* parent) {
    QWidget* widget = CProgressCtrl::CreateWidget(parent);
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    return widget;
}

void CUpdateProgress::PreSubclassWindow() {
    // The bar paints every pixel itself: nothing under it needs painting.
    if (QWidget* widget = GetSafeHwnd())
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
}

void CUpdateProgress::LoadBarBitmap(int id, CDC* reference) {
    m_memDC.DeleteDC();
    m_memDC.CreateCompatibleDC(reference);
    m_bitmap.LoadBitmap(id);
    m_memDC.SelectObject(&m_bitmap);
    m_bitmapSize = BITMAP();
    m_bitmap.GetBitmap(&m_bitmapSize);
}

void CUpdateProgress::SetRange(int lower, int upper) {
    m_lower = lower;
    m_upper = upper;
}

void CUpdateProgress::GetRange(int& lower, int& upper) const {
    lower = m_lower.load();
    upper = m_upper.load();
}

int CUpdateProgress::SetPos(int pos) {
    const std::shared_ptr<UiLink>& uiLink = link();
    if (IsUiThread()) {
        if (!IsWindow())
            return -1;
        m_pos = pos;
        RedrawWindow();
        return 1;
    }
    if (!uiLink->alive.load())
        return -1;
    if (m_pos.exchange(pos) == pos)
        return 1; // same fill, same pixels: no repaint needed
    // The position is stored; the UI thread paints it at its next frame. One
    // queued repaint at a time serves every call until it has run, so a
    // download or the decoder's threads never wait for the window and never
    // flood its queue.
    if (!m_repaintQueued.exchange(true)) {
        UiPost(uiLink, [this] {
            m_repaintQueued = false;
            Invalidate();
        });
    }
    return 1;
}

BOOL CUpdateProgress::OnEraseBkgnd(CDC* dc) {
    CRect rect;
    GetClientRect(&rect);
    int pos = m_pos.load();
    if (pos <= 0) {
        dc->FillSolidRect(rect, kTrack);
        return TRUE;
    }
    int fill = pos < rect.Width() ? pos : rect.Width();
    if (m_bitmap.IsNull() || m_bitmapSize.bmWidth <= 0)
        dc->FillSolidRect(CRect(rect.left, rect.top, rect.left + fill, rect.bottom), kFallbackFill);
    else
        dc->StretchBlt(rect.left, rect.top, pos, rect.Height(), &m_memDC, 0, 0,
                       m_bitmapSize.bmWidth, m_bitmapSize.bmHeight, SRCCOPY);
    // Right of the fill the track is black again, also after a position was
    // lowered: what a bar shows never depends on what it showed before.
    if (rect.left + fill < rect.right)
        dc->FillSolidRect(CRect(rect.left + fill, rect.top, rect.right, rect.bottom), kTrack);
    return TRUE;
}

void CUpdateProgress::OnPaint(CDC*) {
    // Everything is drawn by the erase step.
}

void CUpdateProgress::OnSize(UINT type, int cx, int cy) {
    CProgressCtrl::OnSize(type, cx, cy);
    m_pos = -1;
}
