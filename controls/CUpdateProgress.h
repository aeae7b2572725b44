// CUpdateProgress: the skinned progress bar of the launcher window.
//
// The position is the fill width in pixels (callers scale to the range
// themselves). Painting: black track; for a position above 0 the whole bar
// bitmap is stretched (nearest neighbour) to position x client height at the
// left edge, and the rest of the track right of it is black. Every resize
// sets the position to -1 (nothing set).
//
// Threads: SetPos, GetPos and GetRange may be called from the patch worker;
// SetPos then waits until the UI thread has repainted the bar, at most once
// per display frame (60 Hz): further calls within that frame queue their
// repaint and return, so the bar never holds a download back by more than a
// frame's worth of repaints. A call that leaves the position unchanged
// changes no pixel and returns at once. After the bar's window is gone
// SetPos returns -1 and does nothing. Everything else runs on the UI thread.
#pragma once

#include "platform/StatusSurface.h"
#include "platform/ui/Controls.h"

#include <atomic>

class CUpdateProgress : public CProgressCtrl, public IProgressBar {
public:
    // Loads bitmap resource `id` as the fill image (reference may be null).
    void LoadBarBitmap(int id, CDC* reference);
    void SetRange(int lower, int upper);

    // Returns 1, or -1 (nothing stored) when the window no longer exists.
    int SetPos(int pos) override;
    int GetPos() const override { return m_pos.load(); }
    void GetRange(int& lower, int& upper) const override;

    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;
    void PreSubclassWindow() override;

protected:
    QWidget* CreateWidget(QWidget* parent) override;

private:
    std::atomic<int> m_lower{0};
    std::atomic<int> m_upper{100};
    std::atomic<int> m_pos{-1};
    // Worker side: when the last waited-for repaint started, and whether a
    // repaint is already queued for the UI thread.
    std::atomic<long long> m_lastWaitedRepaintUs{0};
    std::atomic<bool> m_repaintQueued{false};
    CBitmap m_bitmap;
    CDC m_memDC;
    BITMAP m_bitmapSize;
};
