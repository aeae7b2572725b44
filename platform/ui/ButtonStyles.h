// Button styles and dialog codes of owner-drawn buttons.
#pragma once

#include "platform/ui/UiTypes.h"

// Button types (the low bits of a button's style).
enum : DWORD {
    BS_PUSHBUTTON = 0x0,
    BS_DEFPUSHBUTTON = 0x1,
    BS_CHECKBOX = 0x2,
    BS_AUTOCHECKBOX = 0x3,
    BS_RADIOBUTTON = 0x4,
    BS_3STATE = 0x5,
    BS_AUTO3STATE = 0x6,
    BS_GROUPBOX = 0x7,
    BS_AUTORADIOBUTTON = 0x9,
    BS_OWNERDRAW = 0xB,
};

// The button-type bits of a button's style.
constexpr DWORD kButtonTypeBits = 0x1F;

// Dialog codes a button reports (the answer to a dialog's key routing query).
enum : UINT {
    DLGC_DEFPUSHBUTTON = 0x0010,
    DLGC_UNDEFPUSHBUTTON = 0x0020,
    DLGC_BUTTON = 0x2000,
};
