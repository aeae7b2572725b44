#include "controls/CMemDC.h"

CMemDC::CMemDC(CDC* dest, const CRect& rect) : m_dest(dest), m_rect(rect) {
    CreateCompatibleDC(dest);
    // An empty rectangle leaves the DC without a bitmap: drawing into it and
    // the final copy then do nothing.
    m_bitmap.CreateBitmap(rect.Width(), rect.Height());
    m_oldBitmap = SelectObject(&m_bitmap);
}

CMemDC::~CMemDC() {
    if (m_dest && !m_bitmap.IsNull())
        m_dest->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, 0, 0,
                       SRCCOPY);
    SelectObject(m_oldBitmap);
    m_bitmap.DeleteObject();
}
