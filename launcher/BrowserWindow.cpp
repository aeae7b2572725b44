#include "launcher/CLauncherDlg.h"

#include "platform/ui/Shell.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <QUrlQuery>

namespace {

// A page that posts `postData` (form-encoded) to `url` as soon as it opens:
// the desktop browser is only ever handed an address, so a request with a
// body goes through a small local form.
QString WriteAutoPostPage(const std::string& url, const char* postData) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/launcher-post-XXXXXX.html"));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    QString fields;
    QUrlQuery query(QString::fromUtf8(postData));
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        fields += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
                      .arg(item.first.toHtmlEscaped(), item.second.toHtmlEscaped());
    }
    QString page = QStringLiteral("<!DOCTYPE html><html><body onload=\"document.forms[0]."
                                  "submit()\"><form method=\"post\" action=\"%1\" "
                                  "enctype=\"application/x-www-form-urlencoded\">%2</form>"
                                  "</body></html>")
                       .arg(QString::fromUtf8(url.c_str()).toHtmlEscaped(), fields);
    file.write(page.toUtf8());
    return file.fileName();
}

} // namespace

bool CLauncherDlg::OpenBrowserWindow(const std::string& url, const char* postData, bool,
                                     std::function<void()> onLaterFailure) {
    if (url.empty())
        return false;
    // The desktop browser keeps its own bars; hiding them is not ours to do.
    if (postData) {
        QString page = WriteAutoPostPage(url, postData);
        return !page.isEmpty() && OpenUrlExternally(page.toStdString(), std::move(onLaterFailure));
    }
    return OpenUrlExternally(url, std::move(onLaterFailure));
}
