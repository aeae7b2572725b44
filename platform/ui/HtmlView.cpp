/*
 * Hosts a QWebEngineView whose page runs in a profile owned by this CHtmlView. The profile is made
 * with the first widget and reused by any later widget. Navigate2 records the busy flag and
 * whether history should be cleared; the page's loadFinished handler clears the flag and, if
 * asked, the history.
 */
#include "platform/ui/HtmlView.h"

#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

CHtmlView::CHtmlView() = default;

CHtmlView::~CHtmlView() {
    // The page must go before its profile.
    DestroyWindow();
    m_profile.reset();
}

QWidget* CHtmlView::CreateWidget(QWidget* parent) {
    if (!m_profile) {
        m_profile = std::make_unique<QWebEngineProfile>(); // no name: off the record
        m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    auto* view = new QWebEngineView(parent);
    auto* page = new QWebEnginePage(m_profile.get(), view);
    view->setPage(page);
    // The connection's context is the view, so the handler is disconnected when the widget is
    // destroyed.
    QObject::connect(page, &QWebEnginePage::loadFinished, view, [this, page](bool) {
        m_busy = false;
        if (m_clearHistory)
            page->history()->clear();
    });
    return view;
}

QWebEngineView* CHtmlView::view() const {
    return static_cast<QWebEngineView*>(GetSafeHwnd());
}

void CHtmlView::Navigate2(const std::string& url, int flags) {
    QWebEngineView* v = view();
    if (!v)
        return;
    // Only navNoHistory is read here, and it applies to whichever load finishes next.
    m_clearHistory = (flags & navNoHistory) != 0;
    m_busy = true;
    v->setUrl(QUrl::fromUserInput(QString::fromUtf8(url.c_str())));
}
