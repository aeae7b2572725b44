/*
 * Registers its window class on construction and keeps only a selection index, an item list and a
 * scroll position. Erasing paints nothing and only sets a transparent background mode.
 */
#include "controls/CServerList.h"

#include <climits>

CServerList::CServerList() {
    RegisterWndClass(kClassName);
}

BOOL CServerList::OnEraseBkgnd(CDC* dc) {
    dc->SetBkMode(TRANSPARENT);
    return TRUE;
}

void CServerList::OnVScroll(UINT code, UINT thumbPos) {
    switch (code) {
    case SB_THUMBTRACK:
        m_scrollPos = static_cast<int>(thumbPos);
        break;
    case SB_TOP:
        m_scrollPos = 0;
        break;
    case SB_BOTTOM:
        // INT_MAX marks the bottom whatever the number of items.
        m_scrollPos = INT_MAX;
        break;
    default:
        break;
    }
}
