// CHtmlView: an embedded web page in a child window, over QWebEngineView.
//
// Every view has its own off-the-record profile with the HTTP cache switched
// off, so a page is always fetched anew and nothing is kept on disk. The
// history is cleared after each load. UI thread only.
#pragma once

#include "platform/ui/Wnd.h"

#include <memory>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

// Navigation flags (combinable).
enum : int {
    navNoHistory = 0x2,
    navNoReadFromCache = 0x4,
    navNoWriteToCache = 0x8,
};

class CHtmlView : public CWnd {
public:
    CHtmlView();
    ~CHtmlView() override;

    void Navigate2(const std::string& url, int flags = 0);
    // True from a navigation until its page has finished loading.
    bool GetBusy() const { return m_busy; }
    QWebEngineView* view() const;

protected:
    QWidget* CreateWidget(QWidget* parent) override;

private:
    std::unique_ptr<QWebEngineProfile> m_profile;
    bool m_busy = false;
    bool m_clearHistory = false;
};
