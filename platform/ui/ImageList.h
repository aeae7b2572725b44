// An image list: equal-sized images cut from one strip bitmap, drawn with a
// transparent key colour. UI thread only.
#pragma once

#include "platform/ui/Gdi.h"

#include <vector>

enum : UINT { ILD_NORMAL = 0x0, ILD_TRANSPARENT = 0x1 };

class CImageList {
public:
    bool Create(int cx, int cy);
    // Cuts `strip` into images of the list's width, left to right; pixels of
    // `maskColor` become transparent. Returns the index of the first image
    // added, or -1.
    int Add(const CBitmap& strip, COLORREF maskColor);
    bool Draw(CDC* dc, int index, CPoint pt, UINT style) const;
    void DeleteImageList();
    bool IsNull() const { return m_cx <= 0; }
    int GetImageCount() const { return static_cast<int>(m_images.size()); }

private:
    int m_cx = 0, m_cy = 0;
    std::vector<QImage> m_images; // ARGB, transparent where the key colour was
    std::vector<QImage> m_opaque; // the same images as given
};
