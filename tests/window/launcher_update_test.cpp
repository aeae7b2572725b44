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

#include <gtest/gtest.h>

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

} // namespace
