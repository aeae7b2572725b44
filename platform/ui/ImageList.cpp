/*
 * Keeps two parallel vectors: an opaque copy and a keyed ARGB copy of each cell cut from strip
 * bitmaps, so Draw only picks one by style. Create fixes the cell size and empties the list, Add
 * appends cells, and an index names the same cell in both vectors.
 */
#include "platform/ui/ImageList.h"

bool CImageList::Create(int cx, int cy) {
    DeleteImageList();
    if (cx <= 0 || cy <= 0)
        return false;
    m_cx = cx;
    m_cy = cy;
    return true;
}

int CImageList::Add(const CBitmap& strip, COLORREF maskColor) {
    if (IsNull() || strip.IsNull())
        return -1;
    const QImage source = strip.image().convertToFormat(QImage::Format_RGB32);
    const QRgb key = qRgb(GetRValue(maskColor), GetGValue(maskColor), GetBValue(maskColor));
    int first = GetImageCount();
    // Only whole cells are taken: a 50-pixel strip with cx 16 gives three images and drops the
    // last 2 columns. A strip narrower than cx adds none, so Add returns -1.
    for (int x = 0; x + m_cx <= source.width(); x += m_cx) {
        QImage opaque = source.copy(x, 0, m_cx, m_cy);
        QImage keyed = opaque.convertToFormat(QImage::Format_ARGB32);
        for (int row = 0; row < keyed.height(); ++row) {
            QRgb* line = reinterpret_cast<QRgb*>(keyed.scanLine(row));
            for (int col = 0; col < keyed.width(); ++col) {
                // The alpha byte is masked off so only RGB is compared; a match becomes fully
                // transparent.
                if ((line[col] & 0xFFFFFF) == (key & 0xFFFFFF))
                    line[col] = 0;
            }
        }
        m_opaque.push_back(opaque);
        m_images.push_back(keyed);
    }
    return GetImageCount() > first ? first : -1;
}

bool CImageList::Draw(CDC* dc, int index, CPoint pt, UINT style) const {
    if (!dc || index < 0 || index >= GetImageCount())
        return false;
    QPainter* p = dc->painter();
    if (!p)
        return false;
    const QImage& image = (style & ILD_TRANSPARENT) ? m_images[index] : m_opaque[index];
    p->drawImage(QPoint(pt.x, pt.y), image);
    return true;
}

void CImageList::DeleteImageList() {
    m_cx = m_cy = 0;
    m_images.clear();
    m_opaque.clear();
}
