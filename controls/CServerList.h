// CServerList: the server list control of the launcher window's template
// (window class "MFCServerList"). The window attaches and hides it; nothing
// fills it or reads from it. Constructing one registers the window class, so
// a dialog whose template names the class can be created.
// UI thread only.
#pragma once

#include "platform/ui/ListCtrl.h" // scroll codes
#include "platform/ui/Wnd.h"

#include <memory>
#include <vector>

class CServerList : public CWnd {
public:
    // One entry of the list: an owned, polymorphic item object.
    struct Item {
        virtual ~Item() = default;
    };

    static constexpr const char* kClassName = "MFCServerList";

    CServerList();

    BOOL OnEraseBkgnd(CDC* dc) override;
    // Vertical scrolling: thumb tracking takes the thumb position, top and
    // bottom jump to the ends; any other code keeps the position.
    void OnVScroll(UINT code, UINT thumbPos);

    int selectedIndex() const { return m_selected; }
    int scrollPos() const { return m_scrollPos; }
    size_t itemCount() const { return m_items.size(); }

private:
    std::vector<std::unique_ptr<Item>> m_items;
    int m_selected = -1;
    int m_scrollPos = 0;
};
