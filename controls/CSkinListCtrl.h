// CSkinListCtrl: a report-style list painted in the skin's colours, with a
// skinned header and, once created, skinned scroll bars.
//
// Selected items are drawn in their own colours (light grey on slate blue):
// the item pre-paint stage sets the item's colours and takes away its
// selected state so that the list does not paint its highlight over them;
// the post-paint stage gives the state back. The list paints off-screen and
// copies the result in one block.
//
// Until then the list's own scroll bars are the working ones.
// CreateScrollBars() creates the two skinned bars as children over the
// list's right and bottom edges in place of the own bars, links them to the
// list and marks them ready; from then on the list refreshes their thumbs whenever it paints or
// scrolls by wheel or keys.
#pragma once

#include "controls/CSkinHeaderCtrl.h"
#include "controls/CSkinHorizontalScrollbar.h"
#include "controls/CSkinVerticleScrollbar.h"
#include "platform/ui/ListCtrl.h"

class CSkinListCtrl : public CListCtrl {
public:
    static constexpr COLORREF kBackground = RGB(38, 6, 6);
    static constexpr COLORREF kTextBackground = RGB(0, 0, 0);
    // Text of unselected items: light, since their background is black.
    static constexpr COLORREF kText = RGB(240, 236, 224);
    // Width of the vertical bar and height of the horizontal bar.
    static constexpr int kBarSize = 12;

    CSkinHeaderCtrl m_SkinHeaderCtrl;
    COLORREF m_clrSelText = RGB(229, 229, 229);
    COLORREF m_clrSelBk = RGB(115, 123, 165);
    CSkinVerticleScrollbar m_SkinVerticleScrollbar;
    CSkinHorizontalScrollbar m_SkinHorizontalScrollbar;
    unsigned char m_bScrollBarsReady = 0;

    // Creates, places and links both skinned scroll bars; true when they
    // exist afterwards.
    bool CreateScrollBars();
    // Moves the bars to the list's current edges.
    void PositionScrollBars();
    // Refreshes both thumbs (when the bars are ready).
    void RefreshThumbs();

    void PreSubclassWindow() override;
    void OnCustomDraw(NMLVCUSTOMDRAW* draw, LRESULT* result) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnKeyUp(UINT key, UINT repeat, UINT flags) override;
};
