// The engine against a real nginx on 127.0.0.1 configured the way operators
// configure it: compression on for every type.
#include "PatchSite.h"

#include "platform/SharedFlags.h"
#include "support/NginxServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kCompressEverything[] = "gzip on; gzip_types *; gzip_min_length 1; gzip_proxied any;";

} // namespace

TEST(NginxDeliveryTest, CompressingServerDeliversFilesWhole) {
    PatchSite site;
    NginxServer nginx(site.root.path(), kCompressEverything);
    if (!nginx.Start())
        GTEST_SKIP() << nginx.Problem();
    site.SetIpList("1\r\n" + nginx.BaseUrl() + "\r\n");
    site.InstallBase(1000, {{"readme.txt", "damaged"}});
    site.SetRemoteVersion(1002);
    // Text compresses well: a compressed answer would be far shorter.
    const std::string map(200000, 'm');
    site.PublishArchive(1001, {{"data/a.map", map}});
    site.PublishArchive(1002, {{"data/b.txt", "version 1002"}});
    site.SetCheckOn("1\r\n");
    site.PublishCheckFiles({{"readme.txt", std::string(50000, 'r')}});

    HookDialog dialog;
    RunWorker(site, dialog, 1000, nginx.BaseUrl());
    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1002);
    EXPECT_EQ(ReadFile(site.install / "data/a.map"), map);
    EXPECT_EQ(ReadFile(site.install / "readme.txt"), std::string(50000, 'r'));
    EXPECT_EQ(dialog.Line(2), "");
    for (const auto& line : nginx.Log())
        EXPECT_LT(line.status, 400) << line.path;
}

TEST(NginxDeliveryTest, ServerThatCompressesAnywayIsAFailedContact) {
    // gzip_static always sends the .gz copy whatever the request accepts.
    PatchSite site;
    NginxServer nginx(site.root.path(), "gzip_static always;");
    if (!nginx.Start())
        GTEST_SKIP() << nginx.Problem();
    site.SetIpList("1\r\n" + nginx.BaseUrl() + "\r\n");
    site.InstallBase(1000);
    site.SetRemoteVersion(1001);
    const std::string version = site.root / "7version.txt";
    ASSERT_EQ(std::system(("gzip -k -f -n '" + version + "'").c_str()), 0);

    HookDialog dialog;
    RunWorker(site, dialog, 1000, nginx.BaseUrl());
    EXPECT_EQ(dialog.Line(0), "Update Failure");
    EXPECT_FALSE(dialog.completed());
    EXPECT_EQ(g_runningFlag, 0);
    EXPECT_EQ(RecordedVersion(site.install.path()), 1000);
    for (const auto& line : nginx.Log())
        EXPECT_NE(line.path, "/1001.7z");
}

TEST(NginxDeliveryTest, AnUpdateRunsOverKeptAliveConnections) {
    // ip.txt, the version twice (before and after the batch), three archives
    // (each a size request, a data request and a size request) and
    // CheckOn.txt: thirteen requests. The data
    // request is still streaming when its size request goes out, so two
    // connections are the least; without reuse each request opens its own.
    PatchSite site;
    NginxServer nginx(site.root.path());
    if (!nginx.Start())
        GTEST_SKIP() << nginx.Problem();
    site.SetIpList("1\r\n" + nginx.BaseUrl() + "\r\n");
    site.InstallBase(1000);
    site.SetRemoteVersion(1003);
    for (int v = 1001; v <= 1003; ++v)
        site.PublishArchive(v, {{"data/" + std::to_string(v) + ".bin", RandomBytes(300000, v)}});

    HookDialog dialog;
    RunWorker(site, dialog, 1000, nginx.BaseUrl());
    EXPECT_TRUE(dialog.completed()) << dialog.Line(0);
    std::vector<NginxServer::LogLine> log = nginx.LogOfAtLeast(13);
    EXPECT_EQ(log.size(), 13u);
    EXPECT_LE(nginx.ConnectionCount(), 2);
}
