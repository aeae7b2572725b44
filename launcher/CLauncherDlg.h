// CLauncherDlg: the launcher window "LaunchMorvi". A borderless 700 x 450
// skinned dialog at the top-left corner of the screen: the background,
// the Game Start / Cancel / Exit / web buttons, five white status rows, two
// progress bars and the notice page. On initialisation it reads the control
// file and the version record, starts the patch worker on its own detached
// thread and a 100 ms timer that moves changed status texts into the window.
//
// Threads: the window and its handlers belong to the UI thread. The worker
// uses only the PatchDialogBase surface: SetStatusText and the bars from
// any thread; ShowUpdateComplete and EndDialogCancel are queued to the UI
// thread without waiting for it, and do nothing once the window is gone.
//
// Lifetime: the worker keeps a pointer to the dialog and nothing waits for
// it, so the dialog object must outlive the worker: the program ends the
// process without destroying it, tests wait for their worker first.
#pragma once

#include "controls/CServerList.h"
#include "controls/CUpdateProgress.h"
#include "launcher/AuxControls.h"
#include "launcher/CInfoView.h"
#include "launcher/resource.h"
#include "platform/StatusSlots.h"
#include "platform/ui/Dialog.h"
#include "update/PatchDialog.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CLauncherDlg : public CDialog, public PatchDialogBase {
public:
    enum { IDD = IDD_LAUNCHER_DIALOG };

    // Addresses the two web buttons open in the desktop's browser.
    static constexpr const char* kHomePageUrl = "https://morvi-online.net/";
    static constexpr const char* kWikiUrl = "https://wiki.morvi-online.net/";

    explicit CLauncherDlg(CWnd* parent = nullptr);
    ~CLauncherDlg() override;

    // The values of the two start switches, passed on to the game.
    void SetSwitchValues(const std::string& first, const std::string& second);
    // The thread body OnInitDialog starts: the patch worker in the program
    // (PatchWorkerThread), a stand-in in tests. Without one nothing starts.
    void SetWorkerEntry(WorkerEntry entry) { m_workerEntry = std::move(entry); }

    // Reporting surface (worker thread).
    IProgressBar& CurrentFileBar() override { return m_currentBar; }
    IProgressBar& TotalBar() override { return m_totalBar; }
    void ShowUpdateComplete() override;
    void EndDialogCancel() override;

    // Framework overrides (UI thread).
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(int id) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnTimer(UINT_PTR id) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    const CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT ctlType) override;

    // Navigates the notice view to url + suffix and shows it once the page
    // has loaded or after 3 seconds; nothing when the URL is empty.
    void ShowNotice(const char* url, const char* suffix);
    // Opens `url` in a browser window of its own; false for an empty URL or
    // when no browser could be started. Post data, when given, is sent as a
    // form submission. `onLaterFailure`, when given, runs on the UI thread
    // if the browser start fails after this returned true.
    static bool OpenBrowserWindow(const std::string& url, const char* postData, bool hideBars,
                                  std::function<void()> onLaterFailure = {});

    // The link URL table of the link buttons 1030..1040 (empty slots do
    // nothing).
    static std::string s_linkUrls[kLinkCount];

    // For tests and the benchmark: the parts of the window.
    CInfoView* noticeView() const { return m_noticeView.get(); }
    CUpdateProgress& currentBar() { return m_currentBar; }
    CUpdateProgress& totalBar() { return m_totalBar; }
    bool updateCompleted() const { return m_updateCompleted.load(); }
    std::string StatusText(int slot) const { return m_slots.Get(slot); }

protected:
    void WriteStatus(int slot, const char* text, StatusKind kind) override;
    void ShowFrontEnd() override;
    void LayOutFrontEnd() override;
    void CannotStart() override;

private:
    void ApplySkinLayout();
    // Keeps the skin's notice area over the just shown notice view until
    // the page has painted its first frame (at most about 2 seconds).
    void CoverNoticeUntilPainted();
    void LoadBackground();
    void CancelRequested(); // steps after a Yes to a cancel question
    bool AskCancel(const char* question);
    // A web button or link: opens `url`, and tells the user the address when
    // no browser could show it.
    void OpenWebPage(const std::string& url);

    // Buttons.
    CBitmapButton m_btnStart, m_btnExit, m_btnCancel, m_btnWebSite, m_btnWebSite2;
    CBitmapButton m_btnOption, m_btn1054;
    CBitmapButton m_btnLinks[kLinkCount];
    // Status rows and their member texts.
    CStatic m_staticStatus0, m_staticStatus1, m_staticStatus2, m_staticStatus4, m_staticTotal;
    std::string m_textStatus0, m_textStatus1, m_textStatus2, m_textStatus4, m_textTotal;
    // Bars.
    CUpdateProgress m_currentBar, m_totalBar;
    // Hidden controls.
    CLauncherListCtrl m_skinList;
    CLauncherHoverButton m_hoverButtons[kHoverCount];
    CLauncherCheckButton m_check1055;
    CServerList m_serverList;

    StatusSlots m_slots;
    std::atomic<bool> m_updateCompleted{false};
    std::unique_ptr<CInfoView> m_noticeView;
    CBitmap m_background;
    CDC m_backgroundDC;
    int m_backgroundWidth = 0, m_backgroundHeight = 0;
    CBrush m_darkBrush;
    std::string m_firstSwitch, m_secondSwitch;
    WorkerEntry m_workerEntry;
};
