// Device contexts, bitmaps and brushes: the drawing model of the skin code
// over QPainter and QImage.
//
// A CDC either wraps the painter of a paint event (a window DC) or is a
// memory DC that draws into the CBitmap selected into it. BitBlt and
// StretchBlt copy pixels exactly: StretchBlt is a nearest-neighbour stretch
// (source column = destination column x source width / destination width),
// never smoothed. UI thread only.
#pragma once

#include "platform/ui/UiTypes.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>
#include <string>

inline QColor ToQColor(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

struct BITMAP {
    int bmWidth = 0;
    int bmHeight = 0;
};

class CBitmap {
public:
    // Loads bitmap resource `id`; false when there is none.
    bool LoadBitmap(int id);
    bool CreateBitmap(int width, int height);
    void DeleteObject() { m_image = QImage(); }
    // Fills `bm` with the size; returns false when no bitmap is loaded.
    bool GetBitmap(BITMAP* bm) const;
    bool IsNull() const { return m_image.isNull(); }

    QImage& image() { return m_image; }
    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

class CBrush {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    bool CreateSolidBrush(COLORREF color) {
        m_color = color;
        m_valid = true;
        return true;
    }
    bool IsNull() const { return !m_valid; }
    COLORREF color() const { return m_color; }

private:
    COLORREF m_color = 0;
    bool m_valid = false;
};

class CDC {
public:
    CDC() = default;
    // A DC over an active painter (paint handlers); `size` is the target size.
    CDC(QPainter* painter, QSize size) : m_painter(painter), m_size(size) {}
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Makes this a memory DC; `reference` may be null (screen compatible).
    bool CreateCompatibleDC(CDC* reference);
    // Selects `bitmap` into a memory DC; returns the previous one.
    CBitmap* SelectObject(CBitmap* bitmap);
    void DeleteDC();

    bool BitBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc, DWORD rop);
    bool StretchBlt(int x, int y, int width, int height, CDC* source, int xSrc, int ySrc,
                    int srcWidth, int srcHeight, DWORD rop);
    void FillSolidRect(const CRect& rect, COLORREF color);
    void FillRect(const CRect& rect, const CBrush* brush);

    int SetBkMode(int mode);
    int GetBkMode() const { return m_bkMode; }
    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const { return m_bkColor; }
    // Draws UTF-8 text in `rect` with Qt alignment flags.
    void DrawText(const std::string& text, const CRect& rect, int qtAlignFlags);

    // The painter drawing into this DC (opened on demand for a memory DC).
    QPainter* painter();
    // The selected bitmap of a memory DC, or null.
    CBitmap* selectedBitmap() const { return m_bitmap; }

private:
    void ClosePainter();
    // The pixels a copy reads from: the selected bitmap's image.
    const QImage* SourceImage();

    QPainter* m_painter = nullptr;
    std::unique_ptr<QPainter> m_ownPainter;
    QSize m_size;
    bool m_memory = false;
    CBitmap* m_bitmap = nullptr;
    int m_bkMode = OPAQUE;
    COLORREF m_textColor = RGB(0, 0, 0);
    COLORREF m_bkColor = RGB(255, 255, 255);
};
