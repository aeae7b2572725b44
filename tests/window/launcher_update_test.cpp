// A whole update in the window: the real patch worker against a patch server
// on 127.0.0.1 with real 7z archives, until Game Start is offered.
#include "../engine/PatchSite.h"
#include "WindowKit.h"
#include "launcher/CLauncherDlg.h"
#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "update/ControlFiles.h"
#include "update/PatchWorker.h"

#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

TEST(LauncherUpdate, TwoVersionsAreInstalledWhileTheWindowShowsProgress) {
    ResetSharedFlags();
    PatchSite site;
    site.ListThisServer();
    site.InstallBase(1000, {{"readme.txt", "version 1000"}});
    site.SetRemoteVersion(1002);
    site.PublishArchive(1001,
                        {{"readme.txt", "version 1001"}, {"data/a.pak", std::string(300000, 'a')}});
    site.PublishArchive(1002, {{"data/b.pak", std::string(200000, 'b')}});
    WriteFile(site.install / "UpdateUrl.ten", EncodeText(site.Url() + "\r\n\r\nalpha\r\n"));
    SetInstallDirectory(site.install.path());

    CLauncherDlg dlg;
    dlg.SetWorkerEntry(&PatchWorkerThread);
    std::vector<int> totalSeen;
    int result = RunModal(dlg, [&] {
        ASSERT_TRUE(SpinUntil(
            [&] {
                totalSeen.push_back(dlg.totalBar().GetPos());
                return dlg.updateCompleted() && g_runningFlag.load() == 0;
            },
            30000));
        ASSERT_TRUE(
            SpinUntil([&] { return dlg.GetDlgItem(1016)->GetWindowText() == "Update Complete"; }));
        EXPECT_TRUE(dlg.GetDlgItem(1)->IsWindowEnabled());
        EXPECT_FALSE(dlg.GetDlgItem(3)->IsWindowVisible());
        QImage shot = Grab(dlg);
        for (int x : {51, 200, 491}) {
            EXPECT_NE(PixelAt(shot, x, 378), 0u) << "current-file bar at " << x;
            EXPECT_NE(PixelAt(shot, x, 410), 0u) << "total bar at " << x;
        }
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), "version 1001");
    EXPECT_EQ(ReadFile(site.install / "data/b.pak"), std::string(200000, 'b'));
    EXPECT_EQ(totalSeen.back(), 441);
    ResetSharedFlags();
}

// Exit confirmed while a large file unpacks: the worker stops the unpacking
// and closes the window, as after a cancel during a download; no error box,
// the installed copy and the record stay, the archive goes. Whether the file
// was still being written once the cancel was confirmed is checked; when it
// had been unpacked before, the run may complete and there is nothing to check.
TEST(LauncherUpdate, ExitConfirmedWhileAFileUnpacksClosesTheWindowQuietly) {
    ResetSharedFlags();
    PatchSite site;
    site.ListThisServer();
    site.InstallBase(1000, {{"data/big.pak", "installed copy"}});
    site.SetRemoteVersion(1001);
    constexpr long long kSize = 384LL << 20;
    site.PublishArchive(1001, {{"data/big.pak", std::string(static_cast<size_t>(kSize), 'x')}});
    WriteFile(site.install / "UpdateUrl.ten", EncodeText(site.Url() + "\r\n\r\nalpha\r\n"));
    SetInstallDirectory(site.install.path());

    CLauncherDlg dlg;
    dlg.SetWorkerEntry(&PatchWorkerThread);
    BoxAnswerer boxes({QMessageBox::Yes});
    bool inside = false;
    int result = RunModal(
        dlg,
        [&] {
            ASSERT_TRUE(SpinUntil(
                [&] {
                    return dlg.GetDlgItem(1016)->GetWindowText().rfind("Unzip... [", 0) == 0 ||
                           dlg.updateCompleted();
                },
                60000));
            QTest::keyClick(dlg.GetSafeHwnd(), Qt::Key_Escape);
            SpinUntil([&] { return g_cancelFlag.load() == 1 || dlg.updateCompleted(); }, 30000);
            // The file still being written once the cancel is confirmed: a
            // write after the confirmation must see it.
            inside = g_cancelFlag.load() == 1 &&
                     WritingUnnamedFile(getpid(), site.install / "data/", kSize);
            // The worker closes (hides) the window; a run that was already
            // complete is closed here.
            SpinUntil(
                [&] {
                    return !dlg.GetSafeHwnd()->isVisible() ||
                           (dlg.updateCompleted() && g_runningFlag.load() == 0);
                },
                30000);
            if (dlg.updateCompleted())
                dlg.EndDialog(IDOK);
        },
        60000);
    if (dlg.updateCompleted()) {
        // Only a cancel confirmed once the file was written may come too late.
        EXPECT_FALSE(inside) << "a cancel confirmed in the middle of the file was ignored";
        ResetSharedFlags();
        GTEST_SKIP() << "the file was unpacked before the cancel was confirmed";
    }
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Do you want to cancel launching?"});
    EXPECT_EQ(g_runningFlag.load(), 0);
    EXPECT_FALSE(FileExists(site.install / "1001.7z"));
    EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
    // Confirmed while the file was being written, the cancel stopped it
    // before it took its name.
    if (inside)
        ExpectCancelledBeforeBigFile(site);
    ResetSharedFlags();
}

} // namespace
