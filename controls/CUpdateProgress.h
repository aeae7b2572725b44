// CUpdateProgress: the skinned progress bar of the launcher window.
//
// The position is the fill width in pixels (callers scale to the range
// themselves). Painting: black track; for a position above 0 the whole bar
// bitmap is stretched (nearest neighbour) to position x client height at the
// left edge, and the rest of the track right of it is black. Every resize
// sets the position to -1 (nothing set).
//
// Threads: SetPos, GetPos and GetRange may be called from any thread (the
// patch worker, the 7-Zip decoder's threads). From another thread SetPos
// only stores the position and, unless one is already waiting, queues a
// repaint that the UI thread carries out at its next frame: it never waits
// for the window. A call that leaves the position unchanged queues nothing.
// After the bar's window is gone SetPos returns -1 and does nothing. On the
// UI thread SetPos repaints at once. Everything else runs on the UI thread.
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
    // A repaint is queued for the UI thread and has not run yet.
    std::atomic<bool> m_repaintQueued{false};
    CBitmap m_bitmap;
    CDC m_memDC;
    BITMAP m_bitmapSize;
};
