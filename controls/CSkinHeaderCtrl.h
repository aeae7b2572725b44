// CSkinHeaderCtrl: the list's header painted from the skin. A stretched
// middle slice under every caption, a left cap on the first column in
// display order, a separator before every other column, a right cap closing
// each column, and the captions in the small skin font.
#pragma once

#include "platform/ui/ListCtrl.h"

#include <QFont>

class CSkinHeaderCtrl : public CHeaderCtrl {
public:
    static constexpr COLORREF kBackground = RGB(76, 85, 118);
    // The two pixel columns drawn before a column that is not first in
    // display order.
    static constexpr COLORREF kSeparatorDark = RGB(58, 52, 120);
    static constexpr COLORREF kSeparatorLight = RGB(240, 236, 224);
    static constexpr const char* kFontFace = "Sevenet 7";

    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint(CDC* dc) override;

    // The caption font: "Sevenet 7", 8 pixels high, or the same height in
    // the system's sans-serif face when that font is not installed.
    static QFont CaptionFont();
};
