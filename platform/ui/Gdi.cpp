/*
 * Implements the bitmap and device-context layer over QImage and QPainter. A CBitmap owns one
 * QImage. A memory CDC points at a selected CBitmap and opens its own QPainter on that image on
 * demand in painter(), while a window CDC hands back the painter it was built with. Selecting a
 * bitmap, deleting the DC or reading a bitmap's pixels first ends the owned painter, so drawing
 * already made into a source DC is complete before BitBlt or StretchBlt copies from it. Text
 * colour, background colour and background mode are plain state that only DrawText reads.
 */
#include "platform/ui/Gdi.h"

#include "platform/ui/Resources.h"

#include <QString>

bool CBitmap::LoadBitmap(int id) {
    // When the loader gives a null image, the return is false and the previous image is already
    // gone.
    m_image = LoadResourceBitmap(id);
    return !m_image.isNull();
}

bool CBitmap::CreateBitmap(int width, int height) {
    // A rejected size leaves the current image as it was; an accepted one replaces it with a black
    // 32-bit RGB image.
    if (width <= 0 || height <= 0)
        return false;
    m_image = QImage(width, height, QImage::Format_RGB32);
    m_image.fill(Qt::black);
    return true;
}

bool CBitmap::GetBitmap(BITMAP* bm) const {
    if (!bm || m_image.isNull())
        return false;
    // Only the two size fields are filled; nothing else about the pixels is reported.
    bm->bmWidth = m_image.width();
    bm->bmHeight = m_image.height();
    return true;
}

CDC::~CDC() {
    ClosePainter();
}

// The reference DC is ignored. The DC has nothing to draw into until SelectObject gives it a
// bitmap, so painter() returns null until then.
bool CDC::CreateCompatibleDC(CDC*) {
    ClosePainter();
    m_painter = nullptr;
    m_memory = true;
    m_bitmap = nullptr;
    return true;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    // The owned painter is bound to the old bitmap's image, so it must end before the selection
    // changes; the next painter() call opens one on the new bitmap.
    ClosePainter();
    CBitmap* previous = m_bitmap;
    m_bitmap = bitmap;
    // m_size follows the selected bitmap so StretchBlt can clip to it; selecting null keeps the
    // previous size.
    if (bitmap)
        m_size = bitmap->image().size();
    return previous;
}

void CDC::DeleteDC() {
    ClosePainter();
    m_bitmap = nullptr;
    m_memory = false;
}

void CDC::ClosePainter() {
    // Only the owned painter is ended; a window DC's painter belongs to its paint event and stays
    // open.
    if (m_ownPainter) {
        m_ownPainter->end();
        m_ownPainter.reset();
    }
}

QPainter* CDC::painter() {
    if (!m_memory)
        return m_painter;
    // Opened once and reused until ClosePainter. With no bitmap or a null image the result is
    // null, and every drawing call then does nothing.
    if (!m_ownPainter && m_bitmap && !m_bitmap->image().isNull())
        m_ownPainter = std::make_unique<QPainter>(&m_bitmap->image());
    return m_ownPainter.get();
}

const QImage* CDC::SourceImage() {
    if (!m_memory || !m_bitmap || m_bitmap->image().isNull())
        return nullptr;
    // Pending drawing into the bitmap must land before its pixels are read.
    ClosePainter();
    return &m_bitmap->image();
}

// Copies width x height pixels from (xSrc, ySrc) of the source's bitmap to (x, y) without scaling;
// the last argument is ignored. A source that is not a memory DC with a bitmap makes the call
// fail.
bool CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD) {
    if (!source || width <= 0 || height <= 0)
        return false;
    // The source image is fetched first because fetching ends the source's own painter, which
    // makes its drawing visible in the image.
    const QImage* image = source->SourceImage();
    QPainter* target = painter();
    if (!image || !target)
        return false;
    target->drawImage(QPoint(x, y), *image, QRect(xSrc, ySrc, width, height));
    return true;
}

bool CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc,
                     int srcWidth, int srcHeight, DWORD) {
    if (!source || width <= 0 || height <= 0)
        return false;
    const QImage* image = source->SourceImage();
    QPainter* target = painter();
    if (!image || !target)
        return false;
    // Only the part that can show is produced: a huge width (a position far
    // beyond the control) costs no more than the visible pixels.
    QRect visible(x, y, width, height);
    // A default window DC has an invalid m_size, and then nothing is clipped.
    if (m_size.isValid())
        visible &= QRect(QPoint(0, 0), m_size);
    if (visible.isEmpty())
        return true;
    QImage part(visible.size(), QImage::Format_RGB32);
    // The conversion makes every scan line an array of QRgb, which the loops read directly.
    QImage src = image->convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < visible.height(); ++row) {
        int dy = visible.top() - y + row;
        // Nearest neighbour per row and column: with width 200 and srcWidth 100, destination
        // offset 151 reads source offset 151*100/200 = 75. The product is taken in long long so
        // large offsets cannot overflow int.
        int srcY = ySrc + static_cast<int>(static_cast<long long>(dy) * srcHeight / height);
        // Source coordinates outside the image are clamped to its edge pixels, so the copy never
        // reads past a scan line.
        srcY = qBound(0, srcY, src.height() - 1);
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(srcY));
        QRgb* out = reinterpret_cast<QRgb*>(part.scanLine(row));
        for (int col = 0; col < visible.width(); ++col) {
            int dx = visible.left() - x + col;
            int srcX = xSrc + static_cast<int>(static_cast<long long>(dx) * srcWidth / width);
            out[col] = in[qBound(0, srcX, src.width() - 1)];
        }
    }
    target->drawImage(visible.topLeft(), part);
    return true;
}

void CDC::FillSolidRect(const CRect& rect, COLORREF color) {
    if (QPainter* p = painter())
        p->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(color));
}

// A brush that was never created draws nothing.
void CDC::FillRect(const CRect& rect, const CBrush* brush) {
    if (brush && !brush->IsNull())
        FillSolidRect(rect, brush->color());
}

int CDC::SetBkMode(int mode) {
    int previous = m_bkMode;
    m_bkMode = mode;
    return previous;
}

COLORREF CDC::SetTextColor(COLORREF color) {
    COLORREF previous = m_textColor;
    m_textColor = color;
    return previous;
}

COLORREF CDC::SetBkColor(COLORREF color) {
    COLORREF previous = m_bkColor;
    m_bkColor = color;
    return previous;
}

void CDC::DrawText(const std::string& text, const CRect& rect, int qtAlignFlags) {
    QPainter* p = painter();
    if (!p)
        return;
    QRect r(rect.left, rect.top, rect.Width(), rect.Height());
    // In OPAQUE mode the whole rectangle takes the background colour, not only the area behind the
    // glyphs.
    if (m_bkMode == OPAQUE)
        p->fillRect(r, ToQColor(m_bkColor));
    p->setPen(ToQColor(m_textColor));
    p->drawText(r, qtAlignFlags, QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}
