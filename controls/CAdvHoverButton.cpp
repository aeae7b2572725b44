/*
 * Owner-drawn button that paints one of four images cut from a single strip, picked from pressed,
 * hover and enabled state, with an optional text and a flat bump edge drawn over it. SetImages
 * copies the strip into the button's bitmap and builds the image list from it. DrawItem asks
 * CurrentImage for the index and draws neither image nor text when no list was built. Hover comes
 * from a one-shot timer started by the first mouse move and cancelled on leaving, so m_tracking
 * and m_hover together follow one stay of the pointer. Every setter invalidates, so the next paint
 * shows the change.
 */
#include "controls/CAdvHoverButton.h"

#include "platform/ui/SysColors.h"

// The background starts as the system button-face colour until SetColors replaces it.
CAdvHoverButton::CAdvHoverButton() : m_bkColor(GetSysColor(COLOR_BTNFACE)) {}

CAdvHoverButton::~CAdvHoverButton() {
    ReleaseImages();
}

void CAdvHoverButton::ReleaseImages() {
    m_imageList.DeleteImageList();
    m_bitmap.DeleteObject();
}

bool CAdvHoverButton::SetImages(const CBitmap& strip, int imageWidth, COLORREF transparent) {
    // Earlier images are released first, so any refused or failed call leaves the button without
    // an image list, and DrawItem then paints no image or text.
    ReleaseImages();
    // The strip must hold at least four images: with imageWidth 16, a strip narrower than 64
    // pixels is refused. Wider strips are accepted, but CurrentImage only ever picks indices 0 to
    // 3.
    if (strip.IsNull() || imageWidth <= 0 || strip.image().width() < 4 * imageWidth)
        return false;
    m_bitmap.image() = strip.image().copy();
    // If creating the list or adding the bitmap fails, both are released again, so no half-built
    // list remains.
    if (!m_imageList.Create(imageWidth, strip.image().height()) ||
        m_imageList.Add(m_bitmap, transparent) < 0) {
        ReleaseImages();
        return false;
    }
    Invalidate();
    return true;
}

bool CAdvHoverButton::LoadImages(int bitmapId, int imageWidth, COLORREF transparent) {
    CBitmap strip;
    // A bitmap that does not load never reaches SetImages, so the current images stay in place.
    return strip.LoadBitmap(bitmapId) && SetImages(strip, imageWidth, transparent);
}

void CAdvHoverButton::SetText(const std::string& text, CPoint pos, bool draw) {
    std::size_t length = std::min(text.size(), kTextSize - 1);
    // Never cut inside a UTF-8 sequence.
    while (length > 0 && length < text.size() && (text[length] & 0xC0) == 0x80)
        --length;
    m_text = text.substr(0, length);
    m_textPos = pos;
    m_drawText = draw;
    Invalidate();
}

void CAdvHoverButton::SetImagePos(CPoint pos) {
    m_imagePos = pos;
    Invalidate();
}

void CAdvHoverButton::SetDrawEdge(bool draw) {
    m_drawEdge = draw;
    Invalidate();
}

void CAdvHoverButton::SetColors(COLORREF background, COLORREF text) {
    m_bkColor = background;
    m_textColor = text;
    Invalidate();
}

void CAdvHoverButton::PreSubclassWindow() {
    // Forces owner draw before the base class takes the window over, so painting comes through
    // DrawItem.
    ModifyStyle(0, BS_OWNERDRAW);
    CButton::PreSubclassWindow();
}

int CAdvHoverButton::CurrentImage(UINT itemState) const {
    if (m_imageList.IsNull())
        return -1;
    int image = kImageNormal;
    if (itemState & ODS_SELECTED)
        image = kImagePressed;
    else if (m_hover)
        image = kImageHover;
    // Disabled is checked last, so it overrides the pressed and hover images, even while the
    // button is held down.
    if (!IsWindowEnabled())
        image = kImageDisabled;
    return image;
}

void CAdvHoverButton::DrawItem(CDC* dc, const CRect& rect, UINT state) {
    dc->SetBkColor(m_bkColor);
    int image = CurrentImage(state);
    if (image >= 0) {
        m_imageList.Draw(dc, image, m_imagePos, ILD_TRANSPARENT);
        if (m_drawText) {
            dc->SetBkMode(TRANSPARENT);
            dc->SetTextColor(m_textColor);
            // The 4096-pixel extent gives the text ample room right of and below its position, so
            // it is not fitted to the button's size.
            CRect area(m_textPos.x, m_textPos.y, m_textPos.x + 4096, m_textPos.y + 4096);
            dc->DrawText(m_text, area, Qt::AlignLeft | Qt::AlignTop);
        }
    }
    // The edge does not depend on the images and covers the whole item rectangle.
    if (m_drawEdge) {
        CRect edge = rect;
        DrawFlatBumpEdge(dc, &edge, true);
    }
}

void CAdvHoverButton::OnDestroy() {
    CButton::OnDestroy();
    ReleaseImages();
}

void CAdvHoverButton::OnMouseMove(UINT flags, CPoint point) {
    // Only the first move of a stay starts the timer, and m_tracking stays set until OnMouseLeave
    // clears it. If SetTimer fails, the flag stays 0 and the next move tries again.
    if (!m_tracking)
        m_tracking = SetTimer(kHoverTimer, 1) != 0;
    CButton::OnMouseMove(flags, point);
}

void CAdvHoverButton::OnTimer(UINT_PTR id) {
    if (id == kHoverTimer) {
        // The hover notification comes once per stay on the button.
        KillTimer(kHoverTimer);
        OnMouseHover();
        return;
    }
    CButton::OnTimer(id);
}

void CAdvHoverButton::OnMouseHover() {
    m_hover = 1;
    Invalidate();
}

void CAdvHoverButton::OnMouseLeave() {
    // Killing the timer here keeps a late hover notification from marking the button hovered after
    // the pointer has gone.
    KillTimer(kHoverTimer);
    m_hover = 0;
    m_tracking = 0;
    Invalidate();
    CButton::OnMouseLeave();
}

void CAdvHoverButton::OnLButtonDown(UINT flags, CPoint point) {
    Invalidate();
    CButton::OnLButtonDown(flags, point);
}

void CAdvHoverButton::OnLButtonUp(UINT flags, CPoint point) {
    Invalidate();
    CButton::OnLButtonUp(flags, point);
}
