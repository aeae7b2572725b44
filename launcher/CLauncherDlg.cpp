/*
 * The launcher window: its controls come from a template, and OnInitDialog starts the shared
 * update flow, which calls back into ShowFrontEnd, LayOutFrontEnd and CannotStart. Status texts
 * are only recorded in m_slots through WriteStatus. A 100 ms timer copies changed slots into the
 * status statics with UpdateData(FALSE) and repaints both bars. Button commands open web pages,
 * ask before cancelling or start the game. Cancelling works through the shared g_runningFlag,
 * g_cancelFlag and g_pauseFlag. Steps that come from outside the UI thread are posted through
 * UiPost(link(), ...).
 */
#include "launcher/CLauncherDlg.h"

#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Shell.h"
#include "platform/ui/WinApp.h"
#include "report/PosLog.h"

#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QRgb>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <cstdio>
#include <thread>

// One address per link button; OnCommand picks the entry by id - IDC_LINK_FIRST, and an empty
// entry makes the click do nothing.
std::string CLauncherDlg::s_linkUrls[kLinkCount];

namespace {

// OnTimer reacts only to this id, and only when a slot changed since the last tick.
constexpr UINT_PTR kRefreshTimer = 100;
constexpr UINT kRefreshMs = 100;
// The window size, used by ApplySkinLayout's MoveWindow and by the flat fill when no background
// bitmap was loaded.
constexpr int kWidth = 700;
constexpr int kHeight = 450;
// Returned by OnCtlColor for static controls, and used to fill the notice cover when the
// background is missing.
constexpr COLORREF kDarkBrush = RGB(15, 15, 15);
constexpr COLORREF kStatusText = RGB(255, 255, 255);
// The skin's light gold: the dotted focus mark of the buttons.
constexpr COLORREF kFocusMark = RGB(250, 220, 140);

// Message boxes in the skin's colours: night blue, off-white text, gold-edged
// buttons.
constexpr const char* kMessageBoxStyle =
    "QMessageBox { background-color: #0e122c; }"
    "QMessageBox QLabel { color: #f0ece0; }"
    "QMessageBox QPushButton { color: #f0ece0; background-color: #1c1a4a;"
    " border: 1px solid #966a28; border-radius: 3px; padding: 4px 18px; min-width: 56px; }"
    "QMessageBox QPushButton:hover, QMessageBox QPushButton:focus { border-color: #fadc8c; }"
    "QMessageBox QPushButton:pressed { background-color: #966a28; }";

// How often the covered notice view is looked at, and how long a page that
// shows nothing but the empty surface's colour stays covered.
constexpr int kCoverPollMs = 40;
// With polls every 40 ms, the cover gets about 50 looks before this limit deletes it anyway.
constexpr int kCoverLimitMs = 2000;

// True once the view shows anything but the empty surface it has before
// the page's first frame (a plain area of the page's base colour).
bool ShowsAFrame(const QImage& shot, QRgb emptySurface) {
    // A failed grab counts as nothing shown, so the cover stays until the time limit.
    if (shot.isNull())
        return false;
    // Converting to RGB32 makes every scan line an array of 32-bit QRgb values, as the loop reads
    // them.
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The alpha byte is masked off; for example a pixel 0xFF0E122C against a white surface
            // 0xFFFFFFFF differs, so a frame is present.
            if ((line[x] & 0xFFFFFF) != (emptySurface & 0xFFFFFF))
                return true;
        }
    }
    // Every pixel matched the surface colour (or the image has no pixels): still empty.
    return false;
}

// A plain child window drawn by a function.
class PaintedWidget : public QWidget {
public:
    // The stored function does all the drawing, on each paint event.
    PaintedWidget(QWidget* parent, std::function<void(QPainter&)> paint)
        : QWidget(parent), m_paint(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_paint(painter);
    }

private:
    std::function<void(QPainter&)> m_paint;
};

// Texts that went through a 256-byte buffer keep at most 255 characters.
std::string CutText(std::string text) {
    // For example a 300-character text keeps its first 255 characters.
    if (text.size() > 255)
        text.resize(255);
    return text;
}

// The dialog template: every control the window is built from, at its
// initial place (the layout moves the visible ones to their final pixels).
std::vector<DialogItem> LauncherTemplate() {
    using K = DialogItem;
    // Start and Cancel share one rectangle; only one of them is shown at a time
    // (ShowUpdateComplete swaps them). Option is the only item created hidden.
    std::vector<DialogItem> items = {
        {IDC_START, K::Button, "게임시작", 0, CRect(523, 288, 657, 426), true},
        {IDC_EXIT, K::Button, "나가기", 0, CRect(670, 8, 690, 26), true},
        {IDC_CANCEL, K::Button, "취소", 0, CRect(523, 288, 657, 426), true},
        {IDC_TOTAL_BAR, K::Progress, "", 0, CRect(51, 406, 492, 415), true},
        {IDC_CURRENT_BAR, K::Progress, "", 0, CRect(51, 374, 492, 383), true},
        {IDC_OPTION, K::Button, "Option", 0, CRect(600, 40, 650, 60), false},
        {IDC_STATUS0, K::Static, "", SS_RIGHT, CRect(242, 354, 492, 374), true},
        {IDC_TOTAL_LABEL, K::Static, "Total", SS_LEFT, CRect(51, 384, 301, 404), true},
        {IDC_STATUS1, K::Static, "", SS_LEFT, CRect(51, 354, 301, 374), true},
        {IDC_STATUS2, K::Static, "", SS_RIGHT, CRect(242, 384, 492, 404), true},
        {IDC_STATUS4, K::Static, "", SS_LEFT, CRect(51, 415, 492, 435), true},
        {IDC_SERVER_LIST, K::Custom, "ServerList", 0, CRect(276, 122, 387, 184), true,
         CServerList::kClassName},
        {IDC_WEBSITE, K::Button, "WebSite", 0, CRect(115, 145, 209, 162), true},
        {IDC_WEBSITE2, K::Button, "WebSite2", 0, CRect(215, 145, 293, 162), true},
        {IDC_SKIN_LIST, K::ListView, "", LVS_REPORT | LVS_SINGLESEL, CRect(20, 60, 220, 140), true},
        {IDC_BUTTON_1054, K::Button, "", 0, CRect(300, 20, 320, 40), true},
        {IDC_CHECK_1055, K::CheckBox, "", BS_AUTOCHECKBOX, CRect(330, 20, 350, 40), true},
    };
    // Link buttons are 16x8 and sit 20 px apart: i = 2 gives CRect(60, 440, 76, 448).
    for (int i = 0; i < kLinkCount; ++i)
        items.push_back({IDC_LINK_FIRST + i, K::Button, "BtnLink", 0,
                         CRect(20 + 20 * i, 440, 36 + 20 * i, 448), true});
    for (int i = 0; i < kHoverCount; ++i) {
        // The first 8 hover ids run from IDC_HOVER_FIRST, the rest from IDC_HOVER_HIGH_FIRST (i =
        // 9 gives IDC_HOVER_HIGH_FIRST + 1); DoDataExchange must map them the same way.
        int id = i < 8 ? IDC_HOVER_FIRST + i : IDC_HOVER_HIGH_FIRST + (i - 8);
        items.push_back({id, K::Button, "", 0, CRect(20 + 20 * i, 20, 36 + 20 * i, 36), true});
    }
    return items;
}

} // namespace

CLauncherDlg::CLauncherDlg(CWnd* parent) : CDialog(IDD, parent) {
    SetTemplate(LauncherTemplate());
    SetTemplateFrame("", kWidth, kHeight, true);
    m_slots.Reset();
    SetMessageBoxStyleSheet(kMessageBoxStyle);
}

CLauncherDlg::~CLauncherDlg() {
    // The controls are members: let their windows go while they still exist.
    m_noticeView.reset();
    DestroyWindow();
}

// Both values are appended, in this order, to the game's arguments in OnOK.
void CLauncherDlg::SetSwitchValues(const std::string& first, const std::string& second) {
    m_firstSwitch = first;
    m_secondSwitch = second;
}

// ---- status surface ------------------------------------------------------

void CLauncherDlg::WriteStatus(int slot, const char* text, StatusKind kind) {
    // The window shows the newest text of each line at its next refresh,
    // whatever its kind.
    m_slots.Set(slot, text, kind);
}

// The status text and flag are set at once; the button swap and repaint are posted to the window's
// thread.
void CLauncherDlg::ShowUpdateComplete() {
    SetStatusText(0, "Update Complete");
    m_updateCompleted = true;
    UiPost(link(), [this] {
        m_btnCancel.ShowWindow(SW_HIDE);
        m_btnCancel.EnableWindow(FALSE);
        m_btnStart.ShowWindow(SW_SHOWNORMAL);
        m_btnStart.EnableWindow(TRUE);
        CRect client;
        GetClientRect(&client);
        // The lower strip from y = 366 down holds both bars (374 and 406) and the status lines, so
        // it is repainted after the swap.
        CRect lower(0, 366, 500, client.bottom);
        InvalidateRect(&lower, TRUE);
    });
}

// Posted so the dialog ends on its own thread, whichever thread asks.
void CLauncherDlg::EndDialogCancel() {
    UiPost(link(), [this] { CDialog::OnCancel(); });
}

// ---- data exchange and initialisation -------------------------------------

void CLauncherDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // Only when values go to the controls; slot 3 has no control and is not copied.
    if (!pDX->m_bSaveAndValidate) {
        // One consistent copy of the slots, taken under their lock.
        m_slots.WithLines([this](const std::array<std::string, 5>& lines) {
            m_textStatus0 = lines[0];
            m_textStatus1 = lines[1];
            m_textStatus2 = lines[2];
            m_textStatus4 = lines[4];
        });
    }
    DDX_Control(pDX, IDC_WEBSITE2, m_btnWebSite2);
    DDX_Control(pDX, IDC_CANCEL, m_btnCancel);
    DDX_Control(pDX, IDC_WEBSITE, m_btnWebSite);
    DDX_Control(pDX, IDC_TOTAL_LABEL, m_staticTotal);
    DDX_Text(pDX, IDC_STATUS0, m_textStatus0);
    DDX_Control(pDX, IDC_STATUS0, m_staticStatus0);
    DDX_Text(pDX, IDC_STATUS1, m_textStatus1);
    DDX_Control(pDX, IDC_STATUS1, m_staticStatus1);
    DDX_Text(pDX, IDC_STATUS2, m_textStatus2);
    DDX_Control(pDX, IDC_STATUS2, m_staticStatus2);
    DDX_Text(pDX, IDC_STATUS4, m_textStatus4);
    DDX_Control(pDX, IDC_STATUS4, m_staticStatus4);
    DDX_Control(pDX, IDC_CURRENT_BAR, m_currentBar);
    DDX_Control(pDX, IDC_OPTION, m_btnOption);
    DDX_Control(pDX, IDC_TOTAL_BAR, m_totalBar);
    DDX_Control(pDX, IDC_EXIT, m_btnExit);
    DDX_Control(pDX, IDC_START, m_btnStart);
    DDX_Text(pDX, IDC_TOTAL_LABEL, m_textTotal);
    for (int i = 0; i < kLinkCount; ++i)
        DDX_Control(pDX, IDC_LINK_FIRST + i, m_btnLinks[i]);
    DDX_Control(pDX, IDC_SKIN_LIST, m_skinList);
    for (int i = 0; i < kHoverCount; ++i) {
        int id = i < 8 ? IDC_HOVER_FIRST + i : IDC_HOVER_HIGH_FIRST + (i - 8);
        DDX_Control(pDX, id, m_hoverButtons[i]);
    }
    DDX_Control(pDX, IDC_BUTTON_1054, m_btn1054);
    DDX_Control(pDX, IDC_CHECK_1055, m_check1055);
    DDX_Control(pDX, IDC_SERVER_LIST, m_serverList);
}

// The timer is set only after the worker started; FALSE is returned when no thread could be made.
BOOL CLauncherDlg::OnInitDialog() {
    m_slots.Reset();
    m_textTotal = "Total";
    // The shared start; the window's own steps come back through the
    // ShowFrontEnd, LayOutFrontEnd and CannotStart overrides below.
    std::thread worker = StartUpdate(m_workerEntry);
    if (!worker.joinable())
        return FALSE;
    worker.detach(); // nothing waits for the worker (see the header)
    SetTimer(kRefreshTimer, kRefreshMs);
    return TRUE;
}

void CLauncherDlg::ShowFrontEnd() {
    SetWindowText("LaunchMorvi");
    CDialog::OnInitDialog();
    if (QWidget* widget = GetSafeHwnd()) {
        // The template's font: 9 pt Gulim, here its Hangul-capable stand-in.
        widget->setFont(QFont(QStringLiteral("NanumGothic"), 9));
    }
    SetIcon(LoadResourceIcon(IDR_MAINFRAME));
}

// The skin list is attached but never shown.
void CLauncherDlg::LayOutFrontEnd() {
    m_skinList.ShowWindow(SW_HIDE);
    ApplySkinLayout();
}

// Goes through OnCancel, so the player is still asked before anything is cancelled.
void CLauncherDlg::CannotStart() {
    OnCancel();
}

// Hides every control the skin does not use, creates the notice view, loads the bars, statics,
// background and button bitmaps, and leaves Start and Cancel disabled.
void CLauncherDlg::ApplySkinLayout() {
    MoveWindow(0, 0, kWidth, kHeight, false);

    for (CBitmapButton& link : m_btnLinks)
        link.ShowWindow(SW_HIDE);
    for (CLauncherHoverButton& hover : m_hoverButtons)
        hover.ShowWindow(SW_HIDE);
    m_serverList.ShowWindow(SW_HIDE);
    m_check1055.ShowWindow(SW_HIDE);
    m_btn1054.ShowWindow(SW_HIDE);

    m_noticeView = std::make_unique<CInfoView>();
    if (m_noticeView->Create(this, CRect(53, 209, 417, 312), IDC_NOTICE_VIEW, "NoticeView",
                             false)) {
        // The region is the view's full size: 417 - 53 = 364 by 312 - 209 = 103.
        CRect region(0, 0, 364, 103);
        m_noticeView->SetWindowRgn(&region, true);
    }
    // ShowNotice returns at once when m_noticeUrl is null or empty.
    ShowNotice(m_noticeUrl, "");

    m_totalBar.LoadBarBitmap(IDB_BAR_TOTAL, nullptr);
    m_totalBar.MoveWindow(51, 406, 441, 9, false);
    // The range equals the bar's 441 px width, so a position is a pixel count.
    m_totalBar.SetRange(0, 441);
    m_currentBar.LoadBarBitmap(IDB_BAR_CURRENT, nullptr);
    m_currentBar.MoveWindow(51, 374, 441, 9, false);
    m_currentBar.SetRange(0, 441);

    m_darkBrush.CreateSolidBrush(kDarkBrush);

    m_staticStatus0.MoveWindow(242, 354, 250, 20, false);
    m_staticStatus1.MoveWindow(51, 354, 250, 20, false);
    m_staticStatus2.MoveWindow(242, 384, 250, 20, false);
    m_staticStatus4.MoveWindow(51, 415, 441, 20, false);
    m_staticTotal.MoveWindow(51, 384, 250, 20, false);

    LoadBackground();

    m_btnStart.MoveWindow(523, 288, 134, 138, false);
    m_btnCancel.MoveWindow(523, 288, 134, 138, false);
    m_btnWebSite.MoveWindow(115, 145, 94, 17, false);
    m_btnWebSite2.MoveWindow(215, 145, 78, 17, false);
    m_btnExit.MoveWindow(670, 8, 20, 18, false);

    // No focus bitmap for any button; Cancel and Exit have no disabled bitmap either.
    m_btnStart.LoadBitmaps(IDB_START_NORMAL, IDB_START_SELECTED, 0, IDB_START_DISABLED);
    m_btnCancel.LoadBitmaps(IDB_CANCEL_NORMAL, IDB_CANCEL_SELECTED, 0, 0);
    m_btnWebSite.LoadBitmaps(IDB_WEBSITE_NORMAL, IDB_WEBSITE_SELECTED, 0, IDB_WEBSITE_DISABLED);
    m_btnWebSite2.LoadBitmaps(IDB_WEBSITE2_NORMAL, IDB_WEBSITE2_SELECTED, 0, IDB_WEBSITE2_DISABLED);
    m_btnExit.LoadBitmaps(IDB_EXIT_NORMAL, IDB_EXIT_SELECTED, 0, 0);
    for (CBitmapButton* button :
         {&m_btnStart, &m_btnCancel, &m_btnWebSite, &m_btnWebSite2, &m_btnExit})
        button->SetFocusMarkColor(kFocusMark);

    // Both stay disabled until ShowUpdateComplete enables Start.
    m_btnStart.EnableWindow(FALSE);
    m_btnCancel.EnableWindow(FALSE);
}

void CLauncherDlg::LoadBackground() {
    m_background.LoadBitmap(IDB_BACKGROUND);
    m_backgroundDC.CreateCompatibleDC(nullptr);
    m_backgroundDC.SelectObject(&m_background);
    BITMAP bm;
    // When GetBitmap fails the size is left unchanged; OnEraseBkgnd blits only while the width is
    // positive.
    if (m_background.GetBitmap(&bm)) {
        m_backgroundWidth = bm.bmWidth;
        m_backgroundHeight = bm.bmHeight;
    }
}

// Nothing happens without a created view or with a null or empty URL; a null suffix counts as
// empty and the joined address is cut to 255 characters.
void CLauncherDlg::ShowNotice(const char* url, const char* suffix) {
    if (!m_noticeView || !m_noticeView->IsWindow() || !url || url[0] == '\0')
        return;
    const std::string target = CutText(std::string(url) + (suffix ? suffix : ""));
    m_noticeView->Navigate2(target, navNoHistory | navNoReadFromCache | navNoWriteToCache);
    // Wait for the page, at most 3 seconds; the window is not shown yet.
    if (m_noticeView->GetBusy()) {
        // The local loop ends at whichever comes first, loadFinished or the 3000 ms timer.
        QEventLoop wait;
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer); // a coarse timer may end 5% early
        QObject::connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
        QObject::connect(m_noticeView->view()->page(), &QWebEnginePage::loadFinished, &wait,
                         &QEventLoop::quit);
        limit.start(3000);
        wait.exec();
    }
    m_noticeView->ShowWindow(SW_SHOW);
    CoverNoticeUntilPainted();
}

void CLauncherDlg::CoverNoticeUntilPainted() {
    QWidget* window = GetSafeHwnd();
    QWebEngineView* view = m_noticeView ? m_noticeView->view() : nullptr;
    if (!window || !view)
        return;
    // Until its first frame the web view shows the browser's empty white
    // surface; the skin's own picture of the notice area covers it instead.
    const QRect area = view->geometry();
    // The cover sits exactly on the view and draws the background's pixels from the same
    // rectangle, so the area looks like the bare skin.
    auto* cover = new PaintedWidget(window, [this, area](QPainter& painter) {
        if (m_background.IsNull())
            painter.fillRect(QRect(QPoint(0, 0), area.size()), ToQColor(kDarkBrush));
        else
            painter.drawImage(QPoint(0, 0), m_background.image(), area);
    });
    cover->setGeometry(area);
    cover->show();
    cover->raise();

    // The guarded pointer turns null when the view is destroyed, and the poll then removes the
    // cover.
    QPointer<QWebEngineView> watched(view);
    // The poll timer is a child of the cover, and the single shot below uses the cover as its
    // context, so once the cover is deleted neither fires again.
    auto* poll = new QTimer(cover);
    QObject::connect(poll, &QTimer::timeout, cover, [watched, cover] {
        if (!watched) {
            cover->deleteLater();
            return;
        }
        const QRgb empty = watched->page()->backgroundColor().rgb();
        if (ShowsAFrame(watched->grab().toImage(), empty))
            cover->deleteLater();
    });
    poll->start(kCoverPollMs);
    QTimer::singleShot(kCoverLimitMs, cover, &QObject::deleteLater);
}

// ---- painting and input ---------------------------------------------------

BOOL CLauncherDlg::OnEraseBkgnd(CDC* dc) {
    // The bitmap is copied at its own size; without one the whole window gets a flat fill.
    if (m_backgroundWidth > 0)
        dc->BitBlt(0, 0, m_backgroundWidth, m_backgroundHeight, &m_backgroundDC, 0, 0, SRCCOPY);
    else
        dc->FillSolidRect(CRect(0, 0, kWidth, kHeight), RGB(14, 18, 44));
    return TRUE;
}

const CBrush* CLauncherDlg::OnCtlColor(CDC* dc, CWnd* child, UINT ctlType) {
    // Static controls draw their white text without a background of their own, over the dark
    // brush.
    if (ctlType == CTLCOLOR_STATIC) {
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(kStatusText);
        return &m_darkBrush;
    }
    return CDialog::OnCtlColor(dc, child, ctlType);
}

void CLauncherDlg::OnLButtonDown(UINT flags, CPoint point) {
    // The skin has no caption: a press on the background drags the window.
    if (QWidget* widget = GetSafeHwnd())
        DragWindowByCaption(widget->mapToGlobal(QPoint(point.x, point.y)));
    CDialog::OnLButtonDown(flags, point);
}

void CLauncherDlg::OnTimer(UINT_PTR id) {
    // TakeChanged decides whether anything changed since the last tick, so unchanged ticks cost no
    // data exchange.
    if (id == kRefreshTimer && m_slots.TakeChanged()) {
        UpdateData(FALSE);
        m_totalBar.Invalidate(TRUE);
        m_currentBar.Invalidate(TRUE);
    }
    CDialog::OnTimer(id);
}

// ---- commands ---------------------------------------------------------------

BOOL CLauncherDlg::OnCommand(int id) {
    if (id == IDC_CANCEL) {
        // The pause flag is 1 only while the question is open and goes back to 0 whatever the
        // answer.
        g_pauseFlag = 1;
        bool yes = AskCancel("Do you want to cancel downloading?");
        g_pauseFlag = 0;
        if (yes)
            CancelRequested();
        return TRUE;
    }
    if (id == IDC_WEBSITE) {
        OpenWebPage(kHomePageUrl);
        return TRUE;
    }
    if (id == IDC_WEBSITE2) {
        OpenWebPage(kWikiUrl);
        return TRUE;
    }
    // Ids from IDC_LINK_FIRST to IDC_LINK_LAST map onto s_linkUrls in order.
    if (id >= IDC_LINK_FIRST && id <= IDC_LINK_LAST) {
        OpenWebPage(s_linkUrls[id - IDC_LINK_FIRST]);
        return TRUE;
    }
    if (id == IDC_OPTION || id == IDC_CHECK_1055)
        return TRUE; // no function
    return CDialog::OnCommand(id);
}

void CLauncherDlg::OnOK() {
    // With no open server the maintenance message is shown and the dialog closes without starting
    // the game.
    if (m_serversOpen.load() == 0) {
        AfxMessageBox(IDS_MAINTENANCE, MB_OK);
        CDialog::OnOK();
        return;
    }
    const std::string game = InstallDirectory() + "DAz.exe";
    SendPosLogSync(272);
    // For example server "S1" with switches "a" and "49" gives "S1 a 49", cut to 255 characters
    // before it is split.
    const std::string arguments =
        CutText(std::string(m_serverName) + " " + m_firstSwitch + " " + m_secondSwitch);
    ShellExecuteOpen(game, SplitArguments(arguments), InstallDirectory());
    CDialog::OnOK();
}

void CLauncherDlg::OpenWebPage(const std::string& url) {
    if (url.empty())
        return; // an unused link slot
    // Without a browser the click would do nothing at all: give the player
    // the address instead.
    const std::string text = "No web browser could be opened. The page is at:\n" + url;
    // The shared link lets a failure reported later check whether the window still exists before
    // showing the message.
    std::shared_ptr<UiLink> window = link();
    auto tell = [window, text] {
        if (window->widget)
            AfxMessageBox(text, MB_OK);
    };
    // The address is shown either now, on a failed open, or later through the failure callback.
    if (!OpenBrowserWindow(url, nullptr, false, tell))
        tell();
}

bool CLauncherDlg::AskCancel(const char* question) {
    return AfxMessageBox(question, MB_YESNO) == IDYES;
}

void CLauncherDlg::OnCancel() {
    if (AskCancel("Do you want to cancel launching?"))
        CancelRequested();
}

void CLauncherDlg::CancelRequested() {
    // With no download running the dialog closes; otherwise only the cancel flag is set and the
    // window stays open.
    if (g_runningFlag.load() == 0)
        CDialog::OnCancel();
    else
        g_cancelFlag = 1;
}
