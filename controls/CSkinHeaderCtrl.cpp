/*
 * Paints a header control from three skin bitmaps loaded anew on each paint. A one-pixel slice is
 * stretched across the whole control, then each column gets a left cap or a two-tone separator, a
 * right cap and its caption, cut short with an ellipsis when too wide. All drawing goes into a
 * CMemDC, which copies to the screen when OnPaint returns. Captions use a fixed 8-pixel face, or
 * the system font when that face is not installed.
 */
#include "controls/CSkinHeaderCtrl.h"

#include "controls/CMemDC.h"

#include <QFontDatabase>
#include <QFontMetrics>

namespace {
enum : int { kBitmapRightCap = 224, kBitmapSlice = 225, kBitmapLeftCap = 226 };
constexpr int kSkinHeight = 12;
} // namespace

QFont CSkinHeaderCtrl::CaptionFont() {
    // Static, so the check runs once per process, and a face installed later is not noticed.
    static const bool installed =
        QFontDatabase::families().contains(QString::fromLatin1(kFontFace), Qt::CaseInsensitive);
    QFont font = installed ? QFont(QString::fromLatin1(kFontFace))
                           : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(8);
    return font;
}

BOOL CSkinHeaderCtrl::OnEraseBkgnd(CDC*) {
    return FALSE;
}

void CSkinHeaderCtrl::OnPaint(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    CMemDC mem(dc, client);
    CDC bitmapDC;
    bitmapDC.CreateCompatibleDC(&mem);

    // The skin pieces are loaded for this paint and released after it.
    CBitmap rightCap, slice, leftCap;
    rightCap.LoadBitmap(kBitmapRightCap);
    slice.LoadBitmap(kBitmapSlice);
    leftCap.LoadBitmap(kBitmapLeftCap);

    mem.FillSolidRect(client, kBackground);
    CBitmap* old = bitmapDC.SelectObject(&slice);
    // The one-pixel-wide slice is stretched to the control's width from x = 2 and kept 12 pixels
    // high.
    mem.StretchBlt(client.left + 2, 0, client.Width(), kSkinHeight, &bitmapDC, 0, 0, 1, kSkinHeight,
                   SRCCOPY);

    for (int i = 0; i < GetItemCount(); ++i) {
        HDITEM item;
        item.mask = HDI_TEXT | HDI_FORMAT | HDI_ORDER;
        item.cchTextMax = 256;
        CRect rect;
        // A column whose item or rectangle can't be read is skipped entirely.
        if (!GetItem(i, &item) || !GetItemRect(i, &rect))
            continue;

        // Order 0 is the first column in display order and gets the left cap. The others get a
        // dark then a light one-pixel separator on their left edge, followed by one slice column.
        if (item.iOrder == 0) {
            bitmapDC.SelectObject(&leftCap);
            mem.BitBlt(rect.left, rect.top, 2, kSkinHeight, &bitmapDC, 0, 0, SRCCOPY);
        } else {
            mem.FillSolidRect(CRect(rect.left - 1, rect.top, rect.left, rect.top + kSkinHeight),
                              kSeparatorDark);
            mem.FillSolidRect(CRect(rect.left, rect.top, rect.left + 1, rect.top + kSkinHeight),
                              kSeparatorLight);
            bitmapDC.SelectObject(&slice);
            mem.BitBlt(rect.left + 1, rect.top, 1, kSkinHeight, &bitmapDC, 0, 0, SRCCOPY);
        }
        bitmapDC.SelectObject(&slice);
        mem.StretchBlt(rect.left + 2, 0, rect.Width() - 4, 1, &bitmapDC, 0, 0, 1, kSkinHeight,
                       SRCCOPY);
        bitmapDC.SelectObject(&rightCap);
        mem.BitBlt(rect.right - 2, 0, 2, kSkinHeight, &bitmapDC, 0, 0, SRCCOPY);

        QPainter* p = mem.painter();
        if (!p)
            continue;
        QFont font = CaptionFont();
        QFont previous = p->font();
        p->setFont(font);
        int oldMode = mem.SetBkMode(TRANSPARENT);
        CRect text(rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2);
        QString caption = QFontMetrics(font).elidedText(QString::fromStdString(item.text),
                                                        Qt::ElideRight, std::max(0, text.Width()));
        mem.DrawText(caption.toStdString(), text,
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine);
        // Mode and font are restored for each column, so the painter ends each column as it began.
        mem.SetBkMode(oldMode);
        p->setFont(previous);
    }
    // The bitmap DC gets its first bitmap back before the skin bitmaps, declared after it, are
    // destroyed at scope end.
    bitmapDC.SelectObject(old);
}
