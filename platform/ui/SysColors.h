// System colours and the small drawing primitives the owner-drawn controls
// use: 3D rectangles, frames, one-pixel lines in the end-exclusive LineTo
// sense, focus rectangles and flat bump edges. UI thread only.
#pragma once

#include "platform/ui/Gdi.h"

// System colour indexes.
enum : int {
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
};

// The classic light desktop scheme; fixed so that drawing is the same on
// every machine and theme.
COLORREF GetSysColor(int index);

// Top and left edges in `topLeft`, bottom and right edges in `bottomRight`,
// one pixel wide, inside `rect`.
void Draw3dRect(CDC* dc, const CRect& rect, COLORREF topLeft, COLORREF bottomRight);
// A one-pixel frame inside `rect`.
void FrameRect(CDC* dc, const CRect& rect, COLORREF color);
// A horizontal or vertical one-pixel line from `from` towards `to`, the end
// point excluded (as a pen line from MoveTo to LineTo). Other directions are
// not drawn.
void DrawLineTo(CDC* dc, CPoint from, CPoint to, COLORREF color);
// A dotted frame inside `rect`.
void DrawFocusRect(CDC* dc, const CRect& rect);
// A flat two-pixel bump edge inside `rect`; shrinks `rect` by the edge when
// `adjust` is set.
void DrawFlatBumpEdge(CDC* dc, CRect* rect, bool adjust);
