#include "platform/SharedFlags.h"
#include "support/Recorder.h"
#include "update/DigestPool.h"
#include "update/FileDigest.h"
#include "update/FileDigestLanes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Digest(const std::string& path) {
    char text[kDigestTextSize] = {};
    ComputeFileDigest(path.c_str(), text);
    return text;
}

} // namespace

// Every lane kernel of this processor, with one lane busy at a time or all
// of them, gives each file the digest of the one-file reader. The lists: sizes
// around the 56-byte padding limit, the 64-byte block and the 32 KiB read,
// more files than lanes, and places that cannot be read; and a few large
// files of different lengths, whose readers go over to narrower kernels in the
// middle of them as the shorter ones end.
TEST(DigestPoolTest, EveryKernelAgreesWithTheOneFileDigest) {
    g_cancelFlag = 0;
    TempDir tmp;
    std::mt19937 rng(7);
    const auto writeFile = [&](const std::string& name, size_t size) {
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        WriteFile(tmp / name, data);
        return tmp / name;
    };
    std::vector<std::string> mixed;
    const size_t sizes[] = {0,
                            1,
                            55,
                            56,
                            63,
                            64,
                            65,
                            119,
                            120,
                            127,
                            128,
                            (32 << 10) - 1,
                            32 << 10,
                            (32 << 10) + 1,
                            (64 << 10) + 60,
                            (1 << 20) + 7};
    for (int copy = 0; copy < 3; ++copy) {
        for (size_t size : sizes)
            mixed.push_back(
                writeFile("f" + std::to_string(copy) + "-" + std::to_string(size), size));
    }
    mixed.insert(mixed.begin() + 5, tmp / "missing");
    mixed.insert(mixed.begin() + 9, tmp.path()); // a directory has no digest
    mixed.insert(mixed.begin() + 20, "");        // nothing to read, never taken
    std::vector<std::string> large;
    for (int i = 0; i < 4; ++i)
        large.push_back(writeFile("large" + std::to_string(i), ((i + 1) << 20) + 17 * i));

    struct Config {
        unsigned readers;
        size_t window;
    } configs[] = {{1, 1}, {2, 3}, {2, 0}, {0, 0}};
    for (const std::vector<std::string>* paths : {&mixed, &large}) {
        std::vector<std::string> expected;
        for (const std::string& path : *paths)
            expected.push_back(path.empty() ? "" : Digest(path));
        for (const Md5LaneKernel* kernel : AvailableMd5LaneKernels()) {
            for (const Config& config : configs) {
                DigestPool pool(*paths, config.readers, config.window, kernel);
                for (size_t i = 0; i < paths->size(); ++i) {
                    if ((*paths)[i].empty())
                        continue;
                    char digest[kDigestTextSize];
                    ASSERT_EQ(pool.Take(i, digest), DigestPool::Result::Digest);
                    EXPECT_EQ(digest, expected[i])
                        << kernel->name << " readers " << config.readers << " window "
                        << config.window << " " << (*paths)[i];
                }
            }
        }
    }
}
