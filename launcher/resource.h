// Resource numbers of the launcher window: dialog, controls, bitmaps, icon.
#pragma once

// An anonymous int enum, so each id converts to an int wherever the dialog code expects a plain
// int id.
enum : int {
    IDD_LAUNCHER_DIALOG = 102,
    IDR_MAINFRAME = 128,

    // Bitmaps.
    IDB_BACKGROUND = 146,
    // The Start button has normal, selected and disabled images, while Exit and Cancel below have
    // only normal and selected.
    IDB_START_NORMAL = 167,
    IDB_START_SELECTED = 168,
    IDB_START_DISABLED = 169,
    IDB_EXIT_NORMAL = 170,
    IDB_EXIT_SELECTED = 171,
    IDB_BAR_TOTAL = 175,
    IDB_BAR_CURRENT = 176,
    IDB_WEBSITE_SELECTED = 188,
    IDB_WEBSITE_NORMAL = 190,
    IDB_WEBSITE_DISABLED = 192,
    IDB_CANCEL_SELECTED = 200,
    IDB_CANCEL_NORMAL = 201,
    IDB_WEBSITE2_SELECTED = 205,
    IDB_WEBSITE2_NORMAL = 206,
    IDB_WEBSITE2_DISABLED = 207,

    // Controls.
    IDC_START = 1,  // the dialog's OK command
    IDC_EXIT = 2,   // the dialog's cancel command
    IDC_CANCEL = 3, // cancel downloading
    IDC_TOTAL_BAR = 1002,
    IDC_CURRENT_BAR = 1003,
    IDC_OPTION = 1013,
    IDC_STATUS0 = 1016,
    IDC_TOTAL_LABEL = 1017,
    IDC_STATUS1 = 1018,
    IDC_STATUS2 = 1019,
    IDC_STATUS4 = 1020,
    IDC_SERVER_LIST = 1025,
    IDC_WEBSITE = 1028,
    IDC_WEBSITE2 = 1029,
    IDC_LINK_FIRST = 1030, // 1030..1040
    IDC_LINK_LAST = 1040,
    IDC_SKIN_LIST = 1041,
    IDC_HOVER_FIRST = 1046, // 1046..1053, then 1060..1062
    IDC_HOVER_LAST_LOW = 1053,
    IDC_HOVER_HIGH_FIRST = 1060,
    IDC_HOVER_HIGH_LAST = 1062,
    IDC_BUTTON_1054 = 1054,
    IDC_CHECK_1055 = 1055,
    IDC_NOTICE_VIEW = 0xE900,
};

// Eleven link buttons, one for each id from IDC_LINK_FIRST 1030 to IDC_LINK_LAST 1040 inclusive.
// This count sizes both s_linkUrls and m_btnLinks.
constexpr int kLinkCount = 11;
// Eleven hover buttons: eight from 1046..1053 plus three from 1060..1062.
constexpr int kHoverCount = 11;
