// CMemDC: off-screen drawing for one paint. Everything drawn through it goes
// into a memory bitmap of the destination rectangle's size; the destructor
// copies the bitmap to the destination in one block and releases it.
//
// Drawing coordinates are those of the bitmap: (0, 0) is the rectangle's
// top-left corner. The controls pass their client rectangle, whose corner is
// (0, 0), so their coordinates are unchanged.
#pragma once

#include "platform/ui/Gdi.h"

class CMemDC : public CDC {
public:
    CMemDC(CDC* dest, const CRect& rect);
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    const CRect& rect() const { return m_rect; }

private:
    CBitmap m_bitmap;
    CBitmap* m_oldBitmap = nullptr;
    CDC* m_dest;
    CRect m_rect;
};
