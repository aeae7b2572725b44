// CAdvHoverButton: an owner-drawn button painted from an image list of four
// states (0 normal, 1 hover, 2 pressed, 3 disabled), with an optional text
// over the image and an optional flat bump edge.
//
// The pointer entering the button starts hover tracking; a moment later the
// button shows its hover image until the pointer leaves. A disabled button
// shows image 3 whatever else holds. Without an image list neither image
// nor text is drawn.
#pragma once

#include "platform/ui/ButtonStyles.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ImageList.h"

#include <string>

class CAdvHoverButton : public CButton {
public:
    CAdvHoverButton();
    ~CAdvHoverButton() override;

    enum : int { kImageNormal = 0, kImageHover = 1, kImagePressed = 2, kImageDisabled = 3 };
    // Private timer that stands in for the 1 ms hover notification.
    enum : UINT_PTR { kHoverTimer = 0x4856 };
    static constexpr std::size_t kTextSize = 260;

    // Takes `strip` (the four state images side by side, each `imageWidth`
    // wide) as the button's bitmap and image list; `transparent` pixels are
    // not drawn. False when the strip holds fewer than four images.
    bool SetImages(const CBitmap& strip, int imageWidth, COLORREF transparent);
    bool LoadImages(int bitmapId, int imageWidth, COLORREF transparent);
    // Text drawn at `pos` over the image; cut to 259 bytes.
    void SetText(const std::string& text, CPoint pos, bool draw = true);
    const std::string& GetText() const { return m_text; }
    void SetImagePos(CPoint pos);
    void SetDrawEdge(bool draw);
    void SetColors(COLORREF background, COLORREF text);

    bool IsHover() const { return m_hover != 0; }
    bool IsTracking() const { return m_tracking != 0; }
    // The image the button shows now (-1 without an image list).
    int CurrentImage(UINT itemState) const;

    void PreSubclassWindow() override;
    void DrawItem(CDC* dc, const CRect& rect, UINT state) override;
    void OnDestroy() override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnTimer(UINT_PTR id) override;
    virtual void OnMouseHover();

private:
    void ReleaseImages();

    CBitmap m_bitmap;
    CImageList m_imageList;
    BOOL m_tracking = 0;
    BOOL m_hover = 0;
    std::string m_text;
    BOOL m_drawText = 0;
    CPoint m_textPos;
    CPoint m_imagePos;
    BOOL m_drawEdge = 0;
    COLORREF m_bkColor;
    COLORREF m_textColor = RGB(255, 255, 255);
};
