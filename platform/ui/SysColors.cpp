/*
 * Supplies a fixed colour scheme and one-pixel drawing helpers built from FillSolidRect on
 * end-exclusive rectangles; frames and bump edges are layered on Draw3dRect, while focus
 * rectangles paint single dots through the context's QPainter.
 */
#include "platform/ui/SysColors.h"

COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
        return RGB(160, 160, 160);
    case COLOR_BTNTEXT:
    case COLOR_WINDOWTEXT:
        return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT:
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
        return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW:
        return RGB(105, 105, 105);
    case COLOR_3DLIGHT:
        return RGB(227, 227, 227);
    case COLOR_HIGHLIGHT:
        return RGB(0, 120, 215);
    default:
        // Any index not listed falls back to black.
        return RGB(0, 0, 0);
    }
}

void Draw3dRect(CDC* dc, const CRect& r, COLORREF topLeft, COLORREF bottomRight) {
    if (r.IsRectEmpty())
        return;
    // The top edge stops one short of the right and the left edge one short of the bottom, so the
    // top-right and bottom-left corner pixels take bottomRight; for r=(0,0,10,5) the top row
    // covers x 0..8 and the right column x=9, y 0..4.
    dc->FillSolidRect(CRect(r.left, r.top, r.right - 1, r.top + 1), topLeft);
    dc->FillSolidRect(CRect(r.left, r.top, r.left + 1, r.bottom - 1), topLeft);
    dc->FillSolidRect(CRect(r.right - 1, r.top, r.right, r.bottom), bottomRight);
    dc->FillSolidRect(CRect(r.left, r.bottom - 1, r.right, r.bottom), bottomRight);
}

void FrameRect(CDC* dc, const CRect& r, COLORREF color) {
    Draw3dRect(dc, r, color, color);
}

void DrawLineTo(CDC* dc, CPoint from, CPoint to, COLORREF color) {
    if (from.y == to.y && from.x != to.x) {
        // A leftward line shifts the range by one: from (5,y) to (2,y) gives l=3, r=6 and fills x
        // 3..5, keeping `from` and excluding `to`.
        int l = from.x < to.x ? from.x : to.x + 1;
        int r = from.x < to.x ? to.x : from.x + 1;
        dc->FillSolidRect(CRect(l, from.y, r, from.y + 1), color);
    } else if (from.x == to.x && from.y != to.y) {
        int t = from.y < to.y ? from.y : to.y + 1;
        int b = from.y < to.y ? to.y : from.y + 1;
        dc->FillSolidRect(CRect(from.x, t, from.x + 1, b), color);
    }
}

void DrawFocusRect(CDC* dc, const CRect& r) {
    QPainter* p = dc->painter();
    // A device context with no painter draws nothing.
    if (!p || r.IsRectEmpty())
        return;
    // Every other pixel along the frame, in the text colour.
    QColor color = ToQColor(GetSysColor(COLOR_BTNTEXT));
    for (int x = r.left; x < r.right; x += 2) {
        p->fillRect(x, r.top, 1, 1, color);
        p->fillRect(x, r.bottom - 1, 1, 1, color);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
        p->fillRect(r.left, y, 1, 1, color);
        p->fillRect(r.right - 1, y, 1, 1, color);
    }
}

void DrawFlatBumpEdge(CDC* dc, CRect* rect, bool adjust) {
    if (!rect)
        return;
    FrameRect(dc, *rect, GetSysColor(COLOR_BTNSHADOW));
    // The shadow frame sits on the outer pixel and the face frame one pixel in; with `adjust`,
    // rect (0,0,20,10) becomes (2,2,18,8).
    CRect inner(rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1);
    FrameRect(dc, inner, GetSysColor(COLOR_BTNFACE));
    if (adjust)
        *rect = CRect(inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1);
}
