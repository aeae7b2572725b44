// The launcher window on the offscreen platform with a stand-in worker: the
// skin layout, the status surface and its refresh, the update-complete
// switch, the cancel questions, game start, the web buttons and the notice
// page; real message boxes, real stand-in programs, real HTTP on 127.0.0.1.
#include "StandIns.h"
#include "WindowKit.h"
#include "launcher/CLauncherDlg.h"
#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StringTable.h"
#include "platform/ui/Resources.h"
#include "support/TestHttpServer.h"
#include "update/ControlFiles.h"

#include <QTest>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using Box = QMessageBox::StandardButton;

class LauncherDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSharedFlags();
        SetInstallDirectory(install.path());
        // VELREPORT_URL is cleared so that events go to a collector only in the tests that point
        // this variable at their own.
        unsetenv("VELREPORT_URL");
        // Tests write single link slots, such as slot 3, so the slots start empty and are emptied
        // again in TearDown.
        CLauncherDlg::s_linkUrls->clear();
        // Default UpdateUrl.ten for every test, with notice about:blank and server alpha; tests
        // that need another notice page or an empty one write the file again before the dialog
        // runs.
        WriteUpdateUrl("about:blank", "alpha");
        // Version record 1005 is written where the dialog reads it; UnusableVersionRecordTest
        // replaces this file with a directory.
        ASSERT_TRUE(WriteVersionRecord(install / "vtm.brn", 1005));
        dlg.SetWorkerEntry(worker.Entry());
        // These two values come after the server name in the game's arguments, so a start records
        // "alpha abc 49": alpha from the third line of UpdateUrl.ten, then abc and 49.
        dlg.SetSwitchValues("abc", "49");
    }
    void TearDown() override {
        // The worker is finished before the flags are reset, so the flags are cleared after the
        // worker has been finished.
        worker.Finish();
        ResetSharedFlags();
        // Each slot is emptied in place, so a URL set by one test, like slot 3, cannot reach the
        // next test.
        for (std::string& slot : CLauncherDlg::s_linkUrls)
            slot.clear();
    }
    // Three CRLF-terminated lines in order: the list address, the notice address and the server
    // name. An empty notice still keeps the server on the third line, as the first test shows with
    // "Patch Server : alpha".
    void WriteUpdateUrl(const std::string& notice, const std::string& server) {
        WriteFile(install / "UpdateUrl.ten",
                  EncodeText("http://127.0.0.1:9/list/\r\n" + notice + "\r\n" + server + "\r\n"));
    }
    CWnd* Item(int id) { return dlg.GetDlgItem(id); }
    // A missing control gives "<missing>" instead of a null dereference, so a text comparison
    // fails with readable output.
    std::string Text(int id) { return Item(id) ? Item(id)->GetWindowText() : "<missing>"; }
    QWidget* Widget(int id) { return Item(id) ? Item(id)->GetSafeHwnd() : nullptr; }
    // ASSERT_NE in this void helper returns only from Click, not from the calling test; the test
    // goes on with its next line.
    void Click(int id) {
        QWidget* w = Widget(id);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }

    // Members are destroyed in reverse order: the dialog first, then the worker, and the install
    // directory last.
    TempDir install;
    StandInWorker worker;
    CLauncherDlg dlg;
};

// Expected geometry, visibility and enabled state of one control, in window coordinates.
struct Placement {
    int id;
    QRect rect;
    bool visible;
    bool enabled;
};

TEST_F(LauncherDialogTest, SkinLayoutInitialTextsAndHiddenControls) {
    WriteUpdateUrl("", "alpha"); // an empty notice line: no notice page
    // Bitmap resource 146 is the reference for pixels that no control or page covers.
    QImage background = LoadResourceBitmap(146);
    RunModal(dlg, [&] {
        QWidget* window = dlg.GetSafeHwnd();
        EXPECT_EQ(window->geometry(), QRect(0, 0, 700, 450));
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(dlg.GetWindowText(), "LaunchMorvi");
        EXPECT_FALSE(window->windowIcon().isNull());

        // Ids 1 and 3 share one rectangle and both start visible but disabled; the update-complete
        // test shows that 3 is later hidden and 1 enabled.
        const Placement visible[] = {
            {1, QRect(523, 288, 134, 138), true, false},
            {3, QRect(523, 288, 134, 138), true, false},
            {2, QRect(670, 8, 20, 18), true, true},
            {1028, QRect(115, 145, 94, 17), true, true},
            {1029, QRect(215, 145, 78, 17), true, true},
            {1002, QRect(51, 406, 441, 9), true, true},
            {1003, QRect(51, 374, 441, 9), true, true},
            {1016, QRect(242, 354, 250, 20), true, true},
            {1017, QRect(51, 384, 250, 20), true, true},
            {1018, QRect(51, 354, 250, 20), true, true},
            {1019, QRect(242, 384, 250, 20), true, true},
            {1020, QRect(51, 415, 441, 20), true, true},
        };
        for (const Placement& p : visible) {
            SCOPED_TRACE(p.id);
            ASSERT_NE(Widget(p.id), nullptr);
            EXPECT_EQ(Widget(p.id)->geometry(), p.rect);
            EXPECT_EQ(Widget(p.id)->isVisible(), p.visible);
            EXPECT_EQ(Widget(p.id)->isEnabled(), p.enabled);
        }
        // 27 ids in all: the 5 listed here, 1030 to 1040 (11) and the 11 in the list below.
        std::vector<int> hidden = {1013, 1025, 1041, 1054, 1055};
        for (int id = 1030; id <= 1040; ++id)
            hidden.push_back(id);
        for (int id : {1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1060, 1061, 1062})
            hidden.push_back(id);
        for (int id : hidden) {
            SCOPED_TRACE(id);
            ASSERT_NE(Widget(id), nullptr) << "control missing";
            EXPECT_FALSE(Widget(id)->isVisible());
        }
        // Empty notice address: the view exists but stays hidden, and the
        // server name after the empty line keeps its place.
        ASSERT_NE(dlg.noticeView(), nullptr);
        EXPECT_FALSE(dlg.noticeView()->IsWindowVisible());

        // Status texts reach the window only on the refresh timer (see the next test), so the
        // first text is awaited rather than read at once.
        ASSERT_TRUE(SpinUntil([&] { return Text(1016) == "Connecting Server..."; }));
        EXPECT_EQ(Text(1018), "Current File");
        EXPECT_EQ(Text(1019), "Total");
        EXPECT_EQ(Text(1020), "Patch Server : alpha");
        EXPECT_EQ(Text(1017), "Total");
        EXPECT_TRUE(worker.started());

        QImage shot = Grab(dlg);
        // Skin where nothing covers it, the disabled Game Start on top of Cancel,
        // a black empty bar track, and the dark box of a status row.
        EXPECT_EQ(PixelAt(shot, 20, 200), PixelAt(background, 20, 200));
        EXPECT_EQ(PixelAt(shot, 200, 260), PixelAt(background, 200, 260)) << "notice area";
        // The button image sits at its control's top-left: window pixel (600, 300) minus the
        // origin (523, 288) gives (77, 12) in bitmap 169.
        EXPECT_EQ(PixelAt(shot, 600, 300), PixelAt(LoadResourceBitmap(169), 77, 12));
        // (100, 378) lies inside control 1003 (51..491, 374..382), an empty bar track.
        EXPECT_EQ(PixelAt(shot, 100, 378), 0u);
        // (300, 373) is the bottom-right pixel of status row 1018: 51 + 249 and 354 + 19.
        EXPECT_EQ(PixelAt(shot, 51 + 249, 354 + 19), 0x0F0F0Fu);
        // Counts pixels with gray above 200 over the 250 x 20 status row starting at (51, 354).
        int white = 0;
        for (int x = 51; x < 301; ++x)
            for (int y = 354; y < 374; ++y)
                white += qGray(shot.pixel(x, y)) > 200;
        EXPECT_GT(white, 10) << "no white text in status line 1";

        // Neither overlapping button reacts while disabled.
        Click(1);
        Click(3);
        // The dialog is still in its modal run, so neither click ended the dialog.
        EXPECT_TRUE(dlg.InModalRun());
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(LauncherDialogTest, RefreshTimerMovesOnlyTheNewestTextsIntoTheWindow) {
    RunModal(dlg, [&] {
        ASSERT_TRUE(SpinUntil([&] { return Text(1016) == "Connecting Server..."; }));
        // The lambda gets the dialog through the worker's PatchDialogBase interface, the same
        // calls the patch worker makes.
        worker.Do([](PatchDialogBase* d) {
            d->SetStatusText(1, "first");
            d->SetStatusText(1, "second");
            d->SetStatusText(3, "via three");
            d->SetStatusText(2, "12 / 40 kb");
            // Index 7 maps to no control: no text below changes because of it.
            d->SetStatusText(7, "nowhere");
        });
        // Index 1 was written twice before a tick; only the last value, "second", reaches control
        // 1018.
        ASSERT_TRUE(SpinUntil([&] { return Text(1018) == "second"; }));
        EXPECT_EQ(Text(1016), "via three");
        EXPECT_EQ(Text(1019), "12 / 40 kb");
        // Indexes that were not written keep their earlier texts.
        EXPECT_EQ(Text(1020), "Patch Server : alpha");
        EXPECT_EQ(Text(1017), "Total");

        // Texts wait for the timer: nothing shows before a tick.
        dlg.SetStatusText(4, "later");
        EXPECT_EQ(Text(1020), "Patch Server : alpha");
        EXPECT_TRUE(SpinUntil([&] { return Text(1020) == "later"; }));
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(LauncherDialogTest, DraggingTheBackgroundMovesTheWindow) {
    RunModal(dlg, [&] {
        QWidget* window = dlg.GetSafeHwnd();
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(300, 100));
        QTest::mouseMove(window, QPoint(350, 130));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(350, 130));
        // The window moves by the mouse offset: (350, 130) - (300, 100) = (50, 30), added to its
        // start at (0, 0).
        EXPECT_EQ(window->pos(), QPoint(50, 30));
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(LauncherDialogTest, UpdateCompleteSwapsCancelForAnEnabledGameStart) {
    QImage startNormal = LoadResourceBitmap(167);
    RunModal(dlg, [&] {
        worker.Do([](PatchDialogBase* d) {
            // 441 is the width of the two bar controls; the shot below checks the last column of
            // the total bar, 51 + 440 = 491.
            d->TotalBar().SetPos(441);
            d->CurrentFileBar().SetPos(441);
            d->SetStatusText(0, "Update Completed.");
            d->ShowUpdateComplete();
        });
        // Cancel (3) is both hidden and disabled, and Game Start (1) in the same rectangle becomes
        // usable.
        EXPECT_FALSE(Widget(3)->isVisible());
        EXPECT_FALSE(Widget(3)->isEnabled());
        EXPECT_TRUE(Widget(1)->isVisible());
        EXPECT_TRUE(Widget(1)->isEnabled());
        EXPECT_TRUE(dlg.updateCompleted());
        // The row shows "Update Complete", not the "Update Completed." written at index 0.
        ASSERT_TRUE(SpinUntil([&] { return Text(1016) == "Update Complete"; }));
        QImage shot = Grab(dlg);
        // (590, 300) is offset (67, 12) inside the button, compared with bitmap 167 at the same
        // offset.
        EXPECT_EQ(PixelAt(shot, 523 + 67, 288 + 12), PixelAt(startNormal, 67, 12));
        EXPECT_NE(PixelAt(shot, 491, 410), 0u) << "full total bar";
        dlg.EndDialog(IDCANCEL);
    });
}

struct CancelCase {
    const char* name;
    // Only these two commands are used.
    int command; // 2: Exit (or Escape), 3: cancel downloading
    // The answer given to the single question box.
    Box answer;
    // False finishes the worker before the question is asked.
    bool workerRunning;
    // True when the answer itself ends the run with IDCANCEL.
    bool closes;
    // Expected value of g_cancelFlag after the run.
    int cancelFlag;
};

class CancelQuestionTest : public LauncherDialogTest,
                           public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelQuestionTest, AnswersDecideBetweenClosingAndAskingTheWorker) {
    const CancelCase& c = GetParam();
    BoxAnswerer boxes({c.answer});
    int pauseWhileOpen = -1;
    // The pause flag is read while the box is open, not after it closes.
    boxes.OnOpen([&] { pauseWhileOpen = g_pauseFlag.load(); });
    int result = RunModal(dlg, [&] {
        if (!c.workerRunning)
            worker.Finish();
        if (c.command == 2)
            Click(2);
        else
            dlg.OnCommand(3); // the button itself stays disabled
        // The outcome is not asserted: if no box opens, the size check after the run fails
        // instead.
        SpinUntil([&] { return !boxes.Texts().empty(); });
        DrainUiQueue();
        // -3 is a marker value: it becomes the result only when the answer left the dialog
        // running.
        dlg.EndDialog(-3); // ignored when the answer has already ended the run
    });
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], c.command == 2 ? "Do you want to cancel launching?"
                                               : "Do you want to cancel downloading?");
    EXPECT_EQ(result, c.closes ? IDCANCEL : -3);
    EXPECT_EQ(g_cancelFlag.load(), c.cancelFlag);
    // Only the download question pauses the worker while it is open; both questions leave the
    // pause flag at 0 afterwards.
    EXPECT_EQ(pauseWhileOpen, c.command == 3 ? 1 : 0);
    EXPECT_EQ(g_pauseFlag.load(), 0);
}

// In these rows Yes with an idle worker closes the window with IDCANCEL, Yes with a running worker
// sets the cancel flag to 1 and leaves the closing to the worker, and No changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Window, CancelQuestionTest,
    ::testing::Values(CancelCase{"ExitYesIdle", 2, QMessageBox::Yes, false, true, 0},
                      CancelCase{"ExitYesRunning", 2, QMessageBox::Yes, true, false, 1},
                      CancelCase{"ExitNoIdle", 2, QMessageBox::No, false, false, 0},
                      CancelCase{"ExitNoRunning", 2, QMessageBox::No, true, false, 0},
                      CancelCase{"DownloadYesIdle", 3, QMessageBox::Yes, false, true, 0},
                      CancelCase{"DownloadYesRunning", 3, QMessageBox::Yes, true, false, 1},
                      CancelCase{"DownloadNoRunning", 3, QMessageBox::No, true, false, 0}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(LauncherDialogTest, ConfirmedCancelIsCarriedOutByTheWorkerClosingTheWindow) {
    BoxAnswerer boxes({QMessageBox::Yes});
    int result = RunModal(dlg, [&] {
        // Escape asks the exit question, and the Yes answer sets the cancel flag while the worker
        // is running.
        QTest::keyClick(dlg.GetSafeHwnd(), Qt::Key_Escape);
        ASSERT_TRUE(SpinUntil([&] { return g_cancelFlag.load() == 1; }));
        // The window keeps running after the flag is set; the IDCANCEL result comes from the
        // worker's EndDialogCancel.
        EXPECT_TRUE(dlg.InModalRun());
        worker.Do([](PatchDialogBase* d) { d->EndDialogCancel(); });
    });
    EXPECT_EQ(result, IDCANCEL);
}

// ---- keyboard ---------------------------------------------------------------

// Keys as the window system delivers them: to the focused control of the
// window, else to the window.
void Key(CWnd& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Sending to the QWindow lets Qt route the key to its focus widget, as with real input; a key
    // sent to a widget would go to that widget directly.
    QTest::keyClick(window.GetSafeHwnd()->windowHandle(), key, modifiers);
}

int FocusedId(CWnd& window) {
    // Maps Qt's focus widget back to its CWnd; 0 means that nothing or only the window itself has
    // focus.
    CWnd* focused = CWnd::FromHandle(window.GetSafeHwnd()->focusWidget());
    return focused && focused != &window ? focused->GetDlgCtrlID() : 0;
}

// Pixels of the control `id`'s rectangle that differ between two shots.
int ChangedPixels(CWnd& window, int id, const QImage& before, const QImage& after) {
    // Child geometry is relative to the dialog, which matches the coordinates of the dialog's
    // grabs.
    const QRect r = window.GetDlgItem(id)->GetSafeHwnd()->geometry();
    int changed = 0;
    // right() and bottom() are inclusive in QRect, hence <=.
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            changed += PixelAt(before, x, y) != PixelAt(after, x, y);
    return changed;
}

TEST_F(LauncherDialogTest, TabMovesAVisibleFocusMarkBetweenTheEnabledButtons) {
    RunModal(dlg, [&] {
        const QImage unfocused = Grab(dlg);
        EXPECT_EQ(FocusedId(dlg), 0) << "no button has the focus before the keyboard is used";

        // Game Start and Cancel are disabled: the first Tab goes to Exit.
        Key(dlg, Qt::Key_Tab);
        EXPECT_EQ(FocusedId(dlg), 2);
        QImage shot = Grab(dlg);
        EXPECT_GE(ChangedPixels(dlg, 2, unfocused, shot), 10) << "no focus mark on Exit";
        // Only the focused control changes; link 1028 looks as it did before any focus.
        EXPECT_EQ(ChangedPixels(dlg, 1028, unfocused, shot), 0);

        // Game Start becomes enabled here and joins the tab chain, so the tab order below includes
        // id 1.
        worker.Do([](PatchDialogBase* d) { d->ShowUpdateComplete(); });
        // A new baseline for button 1, whose image changed with the switch; the first shot still
        // serves for the other controls.
        const QImage startUnfocused = Grab(dlg);

        std::vector<int> order;
        // Four Tabs from Exit visit 1028, 1029 and 1, and wrap back to 2.
        for (int i = 0; i < 4; ++i) {
            Key(dlg, Qt::Key_Tab);
            order.push_back(FocusedId(dlg));
            if (order.back() == 1028) {
                shot = Grab(dlg);
                EXPECT_GE(ChangedPixels(dlg, 1028, unfocused, shot), 10);
                EXPECT_EQ(ChangedPixels(dlg, 2, unfocused, shot), 0) << "Exit kept its mark";
            }
            if (order.back() == 1) {
                shot = Grab(dlg);
                // A dotted rectangle in the skin's light gold inside the button.
                EXPECT_GE(ChangedPixels(dlg, 1, startUnfocused, shot), 100);
                int gold = 0;
                // Scans row y = 290, x = 525 to 654, two pixels inside the button's top edge.
                for (int x = 523 + 2; x < 523 + 132; ++x)
                    gold += PixelAt(shot, x, 288 + 2) == 0xFADC8Cu;
                EXPECT_GE(gold, 30);
                EXPECT_EQ(ChangedPixels(dlg, 1029, unfocused, shot), 0);
            }
        }
        EXPECT_EQ(order, (std::vector<int>{1028, 1029, 1, 2})) << "template order, wrapping";
        // Shift+Tab goes back from Exit to Game Start, and Backtab goes one step further back to
        // 1029.
        Key(dlg, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(FocusedId(dlg), 1);
        Key(dlg, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(FocusedId(dlg), 1029);
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(LauncherDialogTest, EscapeAsksTheExitQuestionAndEnterDoesNothing) {
    BoxAnswerer boxes({QMessageBox::No});
    int result = RunModal(dlg, [&] {
        Key(dlg, Qt::Key_Tab); // Exit has the focus: the keys still reach the window
        ASSERT_EQ(FocusedId(dlg), 2);
        // Neither Return nor Enter opens a box, even with Exit focused.
        Key(dlg, Qt::Key_Return);
        Key(dlg, Qt::Key_Enter);
        DrainUiQueue();
        EXPECT_TRUE(boxes.Texts().empty());
        Key(dlg, Qt::Key_Escape);
        ASSERT_TRUE(SpinUntil([&] { return !boxes.Texts().empty(); }));
        DrainUiQueue();
        EXPECT_TRUE(dlg.InModalRun());
        // The result -3 shows that the No answer left the window open.
        dlg.EndDialog(-3);
    });
    EXPECT_EQ(result, -3);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Do you want to cancel launching?"});
}

TEST_F(LauncherDialogTest, SpaceOnTheFocusedGameStartStartsTheGame) {
    // The program records each start in the install directory, which RecordedStarts reads back.
    WriteRecordingProgram(install.path(), "DAz.exe");
    int result = RunModal(dlg, [&] {
        worker.Do([](PatchDialogBase* d) { d->ShowUpdateComplete(); });
        // The worker is finished before the start.
        worker.Finish();
        // With Game Start enabled, the first Tab lands on it.
        Key(dlg, Qt::Key_Tab);
        ASSERT_EQ(FocusedId(dlg), 1);
        Key(dlg, Qt::Key_Space);
    });
    // A game start ends the run with IDOK.
    EXPECT_EQ(result, IDOK);
    std::vector<std::string> starts = RecordedStarts(install.path(), "DAz.exe");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find("|alpha abc 49"), std::string::npos) << starts[0];
}

// ---- message boxes -----------------------------------------------------------

TEST_F(LauncherDialogTest, MessageBoxesSitInTheMiddleOfTheWindowWithItsTitleAndColours) {
    // The window is placed at the origin and at an offset, so centring is checked against where
    // the window really is.
    for (QPoint at : {QPoint(0, 0), QPoint(70, 50)}) {
        SCOPED_TRACE(at.x());
        // A local window without the fixture's worker entry; the fixture's dlg is not run here.
        CLauncherDlg window; // no worker: nothing but the window
        BoxAnswerer boxes({QMessageBox::No});
        QRect boxRect, windowRect;
        QString title;
        unsigned face = 0;
        // The box's geometry, title and colour are captured while it is open, before the answer
        // closes it.
        boxes.OnOpen([&] {
            QMessageBox* box = OpenMessageBox();
            ASSERT_NE(box, nullptr);
            boxRect = box->frameGeometry();
            windowRect = window.GetSafeHwnd()->frameGeometry();
            title = box->windowTitle();
            face = PixelAt(box->grab().toImage(), 2, 2);
        });
        RunModal(window, [&] {
            window.GetSafeHwnd()->move(at);
            Key(window, Qt::Key_Escape);
            SpinUntil([&] { return !boxes.Texts().empty(); });
            window.EndDialog(IDCANCEL);
        });
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(windowRect.topLeft(), at);
        EXPECT_TRUE(windowRect.contains(boxRect)) << boxRect.x() << "," << boxRect.y();
        // Centres may differ by up to 2 pixels in total, which allows for rounding when sizes are
        // odd.
        EXPECT_LE((boxRect.center() - windowRect.center()).manhattanLength(), 2);
        EXPECT_EQ(title, "LaunchMorvi");
        EXPECT_EQ(face, 0x0E122Cu) << "the skin's night blue";
    }
}

TEST_F(LauncherDialogTest, GameStartSendsEvent272ThenStartsTheGameWithItsArguments) {
    // The collector writes the events it receives to events.log in the install directory, which
    // the script below reads.
    PosLogCollector collector(install / "events.log");
    setenv("VELREPORT_URL", collector.Url().c_str(), 1);
    // The script appends "working dir|arguments|events" as one line, with the lines of events.log
    // joined by spaces, so each start shows which events had arrived by then.
    WriteFile(install / "DAz.exe",
              "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(pwd)\" \"$*\" \"$(tr '\\n' ' ' < events.log)\""
              " >> DAz.exe.log\n");
    chmod((install / "DAz.exe").c_str(), 0755);
    int result = RunModal(dlg, [&] {
        worker.Do([](PatchDialogBase* d) { d->ShowUpdateComplete(); });
        worker.Finish();
        Click(1);
    });
    unsetenv("VELREPORT_URL");
    EXPECT_EQ(result, IDOK);
    std::vector<std::string> starts = RecordedStarts(install.path(), "DAz.exe");
    ASSERT_EQ(starts.size(), 1u);
    // install.path() without its last character, to match what $(pwd) printed.
    std::string dir = install.path().substr(0, install.path().size() - 1);
    // 272 is delivered before the game starts. 251, sent when the window
    // opened, goes through the asynchronous queue and may arrive later.
    EXPECT_EQ(starts[0].rfind(dir + "|alpha abc 49|", 0), 0u) << starts[0];
    EXPECT_NE(starts[0].find("id=(NULL)&value=272 "), std::string::npos) << starts[0];
    // Up to 30 seconds, polling every 20 ms, for the queued event 251.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto has251 = [&] {
        for (const std::string& e : collector.Events())
            if (e == "id=(NULL)&value=251")
                return true;
        return false;
    };
    while (!has251() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(has251());
}

TEST_F(LauncherDialogTest, GameStartDuringMaintenanceShowsMessage114AndStartsNothing) {
    PosLogCollector collector(install / "events.log");
    setenv("VELREPORT_URL", collector.Url().c_str(), 1);
    WriteRecordingProgram(install.path(), "DAz.exe");
    BoxAnswerer boxes({QMessageBox::Ok});
    ProgramWatch started;
    started.InheritHere();
    int result = RunModal(dlg, [&] {
        worker.Do([](PatchDialogBase* d) {
            // Zero open servers turns the game start into the maintenance message.
            d->m_serversOpen = 0;
            d->ShowUpdateComplete();
        });
        Click(1);
    });
    unsetenv("VELREPORT_URL");
    // The run still ends with IDOK even though nothing starts.
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{LoadStringResource(IDS_MAINTENANCE)});
    // The check for started programs must pass before the empty start record below is trusted.
    ASSERT_TRUE(started.AllEnded());
    EXPECT_TRUE(RecordedStarts(install.path(), "DAz.exe", 1, 0).empty());
    // Event 272 is not sent when the start is refused.
    for (const std::string& e : collector.Events())
        EXPECT_EQ(e.find("272"), std::string::npos);
}

TEST_F(LauncherDialogTest, WebAndLinkButtonsOpenTheirAddressesInTheDesktopBrowser) {
    TempDir bin;
    WriteRecordingProgram(bin.path(), "xdg-open");
    // bin is put first on PATH, so the recording xdg-open is the one that runs.
    ScopedPathPrefix path(bin.path());
    // Command 1033 opens slot 3, while 1030 opens slot 0, which is empty.
    CLauncherDlg::s_linkUrls[3] = "http://127.0.0.1:9/event";
    ProgramWatch started;
    started.InheritHere();
    RunModal(dlg, [&] {
        Click(1028);
        Click(1029);
        dlg.OnCommand(1030); // empty slot: nothing opens
        dlg.OnCommand(1033);
        dlg.EndDialog(IDCANCEL);
    });
    ASSERT_TRUE(started.AllEnded());
    std::vector<std::string> opened = RecordedStarts(bin.path(), "xdg-open", 3, 0);
    // Three opens: the two buttons and slot 3.
    ASSERT_EQ(opened.size(), 3u);
    // The browser starts run side by side: their order is not kept.
    std::set<std::string> urls;
    for (const std::string& line : opened)
        urls.insert(line.substr(line.find('|') + 1));
    EXPECT_EQ(urls, (std::set<std::string>{CLauncherDlg::kHomePageUrl, CLauncherDlg::kWikiUrl,
                                           "http://127.0.0.1:9/event"}));
}

struct NoBrowserCase {
    const char* name;
    const char* xdgOpen; // script body, or null for no xdg-open at all
};

class NoBrowserTest : public LauncherDialogTest,
                      public ::testing::WithParamInterface<NoBrowserCase> {};

TEST_P(NoBrowserTest, AWebButtonWithoutABrowserShowsTheAddress) {
    TempDir bin;
    if (GetParam().xdgOpen) {
        WriteFile(bin / "xdg-open", std::string("#!/bin/sh\n") + GetParam().xdgOpen + "\n");
        chmod((bin / "xdg-open").c_str(), 0755);
    }
    // The second argument changes how bin is placed on PATH; in both cases no browser is opened
    // and the dialog shows the address instead.
    ScopedPathPrefix path(bin.path(), true);
    // One Ok for each of the two boxes.
    BoxAnswerer boxes({QMessageBox::Ok, QMessageBox::Ok});
    RunModal(dlg, [&] {
        Click(1028);
        ASSERT_TRUE(SpinUntil([&] { return boxes.Texts().size() == 1; }));
        Click(1029);
        ASSERT_TRUE(SpinUntil([&] { return boxes.Texts().size() == 2; }));
        dlg.EndDialog(IDCANCEL);
    });
    ASSERT_EQ(boxes.Texts().size(), 2u);
    EXPECT_NE(boxes.Texts()[0].find(CLauncherDlg::kHomePageUrl), std::string::npos);
    EXPECT_NE(boxes.Texts()[1].find(CLauncherDlg::kWikiUrl), std::string::npos);
}

// One case has no xdg-open on PATH at all, and in the other xdg-open exits with status 3.
INSTANTIATE_TEST_SUITE_P(Window, NoBrowserTest,
                         ::testing::Values(NoBrowserCase{"NoXdgOpen", nullptr},
                                           NoBrowserCase{"XdgOpenFindsNoBrowser", "exit 3"}),
                         [](const ::testing::TestParamInfo<NoBrowserCase>& info) {
                             return std::string(info.param.name);
                         });

struct RecordCase {
    const char* name;
    // The answer to the first question, asked before the window shows.
    Box answer;
    // Whether the body of RunModal ran, that is, whether the window ever showed.
    bool shown;
};

class UnusableVersionRecordTest : public LauncherDialogTest,
                                  public ::testing::WithParamInterface<RecordCase> {};

TEST_P(UnusableVersionRecordTest, AsksToCancelAndNeverStartsTheWorker) {
    // A directory where the record should be: it can be neither read nor made.
    std::remove((install / "vtm.brn").c_str());
    mkdir((install / "vtm.brn").c_str(), 0755);
    // A file inside the directory keeps it from being empty.
    WriteFile(install / "vtm.brn/keep", "x");
    // The first box gets the parameter's answer; the second Yes answers the Escape in the body.
    BoxAnswerer boxes({GetParam().answer, QMessageBox::Yes});
    bool shown = false;
    // Yes ends the dialog before it shows, so the body never runs; No shows the window, and the
    // body closes it with Escape and Yes.
    int result = RunModal(
        dlg,
        [&] {
            shown = true;
            EXPECT_FALSE(Widget(1)->isEnabled());
            QTest::keyClick(dlg.GetSafeHwnd(), Qt::Key_Escape); // Exit, Yes: closes
        },
        5000);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_EQ(result, IDCANCEL);
    // The worker never starts with either answer.
    EXPECT_FALSE(worker.started());
    ASSERT_FALSE(boxes.Texts().empty());
    EXPECT_EQ(boxes.Texts()[0], "Do you want to cancel launching?");
}

INSTANTIATE_TEST_SUITE_P(Window, UnusableVersionRecordTest,
                         ::testing::Values(RecordCase{"Yes", QMessageBox::Yes, false},
                                           RecordCase{"No", QMessageBox::No, true}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LauncherDialogTest, WorkerCallsAfterTheWindowClosedDoNothing) {
    RunModal(dlg, [&] { dlg.EndDialog(IDCANCEL); });
    // After EndDialog the window no longer exists.
    EXPECT_FALSE(dlg.IsWindow());
    int pos = 0;
    worker.Do([&](PatchDialogBase* d) {
        pos = d->TotalBar().SetPos(100);
        d->SetStatusText(0, "late");
        d->ShowUpdateComplete();
        d->EndDialogCancel();
    });
    // SetPos reports -1 once the window is gone; the other late calls must neither crash nor
    // reopen anything.
    EXPECT_EQ(pos, -1);
}

struct NoticeCase {
    const char* name;
    enum { Page, Refused, Stalled } server;
    // Bounds in milliseconds on when the RunModal body starts.
    int minMs, maxMs; // time until the window shows
};

class NoticeViewTest : public LauncherDialogTest,
                       public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeViewTest, ShownAtItsPlaceOnceLoadedOrAfterThreeSeconds) {
    const NoticeCase& c = GetParam();
    TestHttpServer server;
    TestHttpServer::Reply page =
        c.server == NoticeCase::Stalled
            ? TestHttpServer::StallAfter("<html><body>x</body></html>", 0)
            : TestHttpServer::Body("<html><head><title>Notice</title></head>"
                                   "<body style='background:#123456'>News</body></html>");
    page.extraHeaders.push_back("Content-Type: text/html; charset=utf-8");
    server.SetReply("/notice.html", page);
    // Refused uses an address that the test server does not serve.
    std::string url = c.server == NoticeCase::Refused ? "http://127.0.0.1:9/notice.html"
                                                      : server.BaseUrl() + "notice.html";
    WriteUpdateUrl(url, "alpha");
    QElapsedTimer clock;
    clock.start();
    qint64 shownAfter = -1;
    RunModal(dlg, [&] {
        // The body starts when the window shows, so this is the delay before the window shows.
        shownAfter = clock.elapsed();
        ASSERT_NE(dlg.noticeView(), nullptr);
        QWidget* view = dlg.noticeView()->GetSafeHwnd();
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->geometry(), QRect(53, 209, 364, 103));
        // The mask covers the whole view, 364 x 103.
        EXPECT_EQ(view->mask().boundingRect(), QRect(0, 0, 364, 103));
        if (c.server == NoticeCase::Page) {
            EXPECT_EQ(dlg.noticeView()->view()->title(), "Notice");
            EXPECT_EQ(server.RequestCount("/notice.html"), 1);
            // The page itself shows inside the skin's notice frame.
            EXPECT_TRUE(SpinUntil(
                [&] { return PixelAt(Grab(dlg), 53 + 300, 209 + 90) == 0x123456u; }, 3000));
        }
        dlg.EndDialog(IDCANCEL);
    });
    // Stalled replies are released only after the run, so the server can shut down.
    server.ReleaseStalls();
    EXPECT_GE(shownAfter, c.minMs);
    EXPECT_LE(shownAfter, c.maxMs);
}

TEST_F(LauncherDialogTest, TheNoticeAreaShowsTheSkinUntilThePageHasPainted) {
    TestHttpServer server;
    TestHttpServer::Reply page =
        TestHttpServer::Body("<html><body style='background:#123456'>News</body></html>");
    page.extraHeaders.push_back("Content-Type: text/html; charset=utf-8");
    server.SetReply("/notice.html", page);
    WriteUpdateUrl(server.BaseUrl() + "notice.html", "alpha");
    // (353, 299) lies inside the notice view at (53, 209), 364 x 103.
    const QPoint probe(53 + 300, 209 + 90);
    const unsigned skin = PixelAt(LoadResourceBitmap(146), probe.x(), probe.y());
    // A new grab is sampled on each poll until the page colour appears or 5000 ms pass.
    std::vector<unsigned> seen; // the probe from the first visible moment on
    RunModal(dlg, [&] {
        SpinUntil(
            [&] {
                seen.push_back(PixelAt(Grab(dlg), probe.x(), probe.y()));
                return seen.back() == 0x123456u;
            },
            5000);
        dlg.EndDialog(IDCANCEL);
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0x123456u) << "the page never showed";
    for (unsigned pixel : seen)
        EXPECT_TRUE(pixel == skin || pixel == 0x123456u) << std::hex << pixel;
}

// Page and Refused must show within 2900 ms; Stalled must wait at least 2900 ms, the three seconds
// in the test name, and at most 8000.
INSTANTIATE_TEST_SUITE_P(Window, NoticeViewTest,
                         ::testing::Values(NoticeCase{"Page", NoticeCase::Page, 0, 2900},
                                           NoticeCase{"Refused", NoticeCase::Refused, 0, 2900},
                                           NoticeCase{"Stalled", NoticeCase::Stalled, 2900, 8000}),
                         [](const ::testing::TestParamInfo<NoticeCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
