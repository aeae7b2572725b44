// Archives and installations that must fail: every failure gives its code
// and message boxes, writes nothing outside the target, leaves no partial or
// temporary file behind, and releases the archive file.
#include "ArchiveFixture.h"
#include "archive/ArchiveExtractor.h"
#include "platform/SharedFlags.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// MakeLayout builds these with a trailing '/', so file names are appended directly; archive is
// only a path until a case puts something there.
struct Layout {
    std::string root;    // the test's temporary directory
    std::string src;     // tree the archive is made from
    std::string archive; // the archive handed to ExtractArchive
    std::string target;  // installation directory, with '/'
    std::string outside; // a directory next to the target that must stay empty
};

// One row of the failure table: prepare builds the inputs, code is the expected ExtractArchive
// result and messages the exact message-box texts in order.
struct FailureCase {
    const char* name;
    std::function<void(const Layout&)> prepare; // makes the archive, arranges the target
    int code;
    std::function<std::vector<std::string>(const Layout&)> messages;
    // Relative paths under the target that must hold exactly this content.
    std::vector<std::pair<std::string, std::string>> expectedFiles = {};
};

// Gives a braced list a type, since a lambda returning a bare braced list can't deduce its return
// type.
std::vector<std::string> Texts(std::vector<std::string> texts) {
    return texts;
}

// A top-level file plus a 50000-byte file in a subdirectory, so the archive also holds a directory
// item.
void SimpleTree(const Layout& l) {
    MakeDirectory(l.src + "sub");
    WriteFileAt(l.src + "a.txt", "alpha\n");
    WriteFileAt(l.src + "sub/b.txt", MixedBytes(50000, 9));
}

// Files only: nothing that could be created before the data is decoded.
void FlatTree(const Layout& l) {
    WriteFileAt(l.src + "a.txt", "alpha\n");
    WriteFileAt(l.src + "b.txt", MixedBytes(50000, 9));
}

// Only src, target and outside are created; the archive path stays free so the missing-archive
// case needs no preparation.
Layout MakeLayout(const TempDir& dir) {
    Layout l{dir.path(), dir / "src/", dir / "patch.7z", dir / "install/", dir / "outside/"};
    MakeDirectory(l.src);
    MakeDirectory(l.target);
    MakeDirectory(l.outside);
    return l;
}

// Temporary files of an interrupted item would show up as extra entries.
std::vector<std::string> TargetEntries(const std::string& target) {
    std::vector<std::string> names;
    // Directories count as entries too, keyed without a trailing slash.
    for (const auto& [path, entry] : Snapshot(target))
        names.push_back(path);
    return names;
}

// Flips bits in the last byte of the first occurrence of marker, so the stored CRC no longer
// matches; this needs the data stored verbatim.
void CorruptLastByteOf(const std::string& archive, const std::string& marker) {
    std::string bytes = ReadFile(archive);
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes[at + marker.size() - 1] ^= 0x55;
    WriteFile(archive, bytes);
}

} // namespace

using ExtractFailures = ExtractionTest;

TEST_F(ExtractFailures, CodesMessagesAndNothingLeftBehind) {
    const std::string markerText(64, 'M'); // findable in a stored (Copy) archive
    const FailureCase cases[] = {
        {"missing archive", [](const Layout&) {}, 4,
         [](const Layout&) { return Texts({"Can not open archive file"}); }},
        {"directory as archive", [](const Layout& l) { MakeDirectory(l.archive); }, 4,
         [](const Layout&) { return Texts({"Can not open archive file"}); }},
        {"pipe as archive", [](const Layout& l) { ASSERT_EQ(mkfifo(l.archive.c_str(), 0600), 0); },
         4, [](const Layout&) { return Texts({"Can not open archive file"}); }},
        {"not an archive", [](const Layout& l) { WriteFile(l.archive, "just text\n"); }, 5,
         [](const Layout&) { return Texts({"Can not open archive"}); }},
        {"empty file", [](const Layout& l) { WriteFile(l.archive, ""); }, 5,
         [](const Layout&) { return Texts({"Can not open archive"}); }},
        {"zip archive",
         [](const Layout& l) {
             SimpleTree(l);
             // -tzip makes a valid archive of another format, which must be refused when opening.
             Make7z(l.archive, l.src, "-tzip");
         },
         5, [](const Layout&) { return Texts({"Can not open archive"}); }},
        {"truncated archive",
         [](const Layout& l) {
             SimpleTree(l);
             Make7z(l.archive, l.src);
             const std::string bytes = ReadFile(l.archive);
             // Keeping only the first half drops the header block the start header points to, so
             // the archive can't be opened.
             WriteFile(l.archive, bytes.substr(0, bytes.size() / 2));
         },
         5, [](const Layout&) { return Texts({"Can not open archive"}); }},
        {"encrypted headers",
         [](const Layout& l) {
             FlatTree(l);
             // -mhe=on encrypts the item list as well, so without a password even opening fails,
             // code 5.
             Make7z(l.archive, l.src, "-psecret -mhe=on");
         },
         5,
         [](const Layout&) {
             return Texts({"Password is not defined", "Can not open archive"});
         }},
        {"encrypted content",
         [](const Layout& l) {
             FlatTree(l);
             // Only the data is encrypted: the archive opens, and the failure comes at extraction,
             // code 6.
             Make7z(l.archive, l.src, "-psecret");
         },
         6,
         [](const Layout&) {
             return Texts({"Password is not defined", "Extract Error"});
         }},
        {"crc error keeps the installed file",
         [markerText](const Layout& l) {
             WriteFileAt(l.src + "good.txt", "good\n");
             WriteFileAt(l.src + "damaged.txt", markerText);
             // Copy storage with solid mode off keeps each file's bytes verbatim and separate, so
             // the marker can be found and corrupted in place.
             Make7z(l.archive, l.src, "-m0=Copy -ms=off");
             CorruptLastByteOf(l.archive, markerText);
             // The installed damaged.txt must survive the failed replacement untouched, while
             // good.txt is still written.
             WriteFile(l.target + "damaged.txt", "installed version\n");
         },
         6,
         [](const Layout&) {
             return Texts({"CRC Failed", "Extract Error"});
         },
         {{"good.txt", "good\n"}, {"damaged.txt", "installed version\n"}}},
        {"crc error in a new file",
         [markerText](const Layout& l) {
             WriteFileAt(l.src + "good.txt", "good\n");
             WriteFileAt(l.src + "damaged.txt", markerText);
             Make7z(l.archive, l.src, "-m0=Copy -ms=off");
             // With nothing installed, damaged.txt must not appear at all, partial or under a
             // temporary name.
             CorruptLastByteOf(l.archive, markerText);
         },
         6,
         [](const Layout&) {
             return Texts({"CRC Failed", "Extract Error"});
         },
         {{"good.txt", "good\n"}}},
        {"directory where a file goes",
         [](const Layout& l) {
             FlatTree(l);
             // A non-empty directory under the file's name can't be removed to make room for
             // a.txt.
             MakeDirectory(l.target + "a.txt/inner");
             Make7z(l.archive, l.src);
         },
         6,
         [](const Layout& l) {
             return Texts(
                 {"ERROR: Can not delete output file " + l.target + "a.txt", "Extract Error"});
         }},
        {"file where a directory goes",
         [](const Layout& l) {
             SimpleTree(l);
             // A plain file named sub blocks the directory, so sub/b.txt can't be opened, while
             // a.txt still lands.
             WriteFile(l.target + "sub", "a file");
             Make7z(l.archive, l.src);
         },
         6,
         [](const Layout& l) {
             return Texts({"Can not create " + l.target + "sub: Not a directory",
                           "can not open output file " + l.target + "sub/b.txt", "Extract Error"});
         },
         {{"a.txt", "alpha\n"}, {"sub", "a file"}}},
        {"file where an empty directory goes",
         [](const Layout& l) {
             MakeDirectory(l.src + "logs");
             WriteFileAt(l.src + "a.txt", "alpha\n");
             // The same conflict with an empty directory item, which fails on its own rather than
             // through a file inside it.
             WriteFile(l.target + "logs", "a file");
             Make7z(l.archive, l.src);
         },
         6,
         [](const Layout& l) {
             return Texts({"Can not create " + l.target + "logs: Not a directory",
                           "ERROR: Can not create directory " + l.target + "logs",
                           "Extract Error"});
         },
         {{"a.txt", "alpha\n"}, {"logs", "a file"}}},
        // A cancel is the user's choice, not an error: no message.
        {"cancel before extraction",
         [](const Layout& l) {
             SimpleTree(l);
             Make7z(l.archive, l.src);
             // Raised after the loop's reset, so the flag is already set when ExtractArchive
             // starts.
             g_cancelFlag = 1;
         },
         kExtractCancelled, [](const Layout&) { return Texts({}); }},
        {"parent reference",
         [](const Layout& l) {
             WriteFileAt(l.src + "zzQoutsideQx.txt", "escaped\n");
             // -mhc=off leaves the header uncompressed so PatchItemNames can find the names, since
             // 7zz would not store a .. component itself.
             Make7z(l.archive, l.src, "-mhc=off");
             // zzQoutsideQ and ../outside/ are both 11 characters, so the patched name becomes
             // ../outside/x.txt.
             PatchItemNames(l.archive, "zzQoutsideQ", "../outside/");
         },
         6,
         [](const Layout&) {
             return Texts(
                 {"ERROR: Unsafe item path in archive: ../outside/x.txt", "Extract Error"});
         }},
        {"parent reference deeper down",
         [](const Layout& l) {
             WriteFileAt(l.src + "aQzzQzzQoutsideQy.txt", "escaped\n");
             Make7z(l.archive, l.src, "-mhc=off");
             // Both are 16 characters; the path enters a, then climbs two levels, ending one above
             // the target.
             PatchItemNames(l.archive, "aQzzQzzQoutsideQ", "a/../../outside/");
         },
         6,
         [](const Layout&) {
             return Texts(
                 {"ERROR: Unsafe item path in archive: a/../../outside/y.txt", "Extract Error"});
         }},
        {"file named after the target itself",
         [](const Layout& l) {
             WriteFileAt(l.src + "zQz", "no name of its own\n");
             Make7z(l.archive, l.src, "-mhc=off");
             // ./. resolves to the target directory itself, so the file has no name of its own to
             // be written under.
             PatchItemNames(l.archive, "zQz", "./.");
         },
         6,
         [](const Layout& l) {
             return Texts(
                 {"ERROR: Can not delete output file " + l.target + "./.", "Extract Error"});
         }},
        {"absolute path",
         [](const Layout& l) {
             WriteFileAt(l.outside + "abs.txt", "made by the test\n");
             // -spf stores the absolute path given on the command line instead of a relative one.
             const std::string command = std::string(SEVENZZ_PATH) + " a -bd -bso0 -bsp0 -spf " +
                                         ShellQuote(l.archive) + " " +
                                         ShellQuote(l.outside + "abs.txt") + " >/dev/null";
             ASSERT_EQ(RunShell(command), 0);
             // The source is removed so outside starts empty; any abs.txt found there later was
             // written by the extraction.
             unlink((l.outside + "abs.txt").c_str());
         },
         6,
         [](const Layout& l) {
             return Texts(
                 {"ERROR: Unsafe item path in archive: " + l.outside + "abs.txt", "Extract Error"});
         }},
        {"symbolic link item",
         [](const Layout& l) {
             ASSERT_EQ(symlink(l.outside.c_str(), (l.src + "link").c_str()), 0);
             // -snl stores the link as a link item pointing at outside instead of following it.
             Make7z(l.archive, l.src, "-snl");
         },
         6,
         [](const Layout&) {
             return Texts({"ERROR: Symbolic link in archive: link", "Extract Error"});
         }},
        {"symbolic link already in the installation",
         [](const Layout& l) {
             MakeDirectory(l.src + "data");
             WriteFileAt(l.src + "data/file.txt", "would land outside\n");
             Make7z(l.archive, l.src);
             // The link is added after the archive is made, so the archive is ordinary and only
             // the installation redirects data toward outside.
             ASSERT_EQ(symlink(l.outside.c_str(), (l.target + "data").c_str()), 0);
         },
         6,
         [](const Layout& l) {
             return Texts({"ERROR: Item path passes through a symbolic link: " + l.target + "data",
                           "Extract Error"});
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TempDir per case keeps one row's leftovers away from the next.
        TempDir dir;
        const Layout l = MakeLayout(dir);
        // Reset before prepare so only the cancel row raises the flag, and its own raise survives
        // to the call.
        g_cancelFlag = 0;
        c.prepare(l);
        // Taken after prepare, so files a case installs form the baseline the target must keep.
        const auto before = Snapshot(l.target);
        // Boxes raised while preparing are dropped; only the extraction's messages are compared.
        ResetMessageBoxes();

        CArchiveExtractor extractor(&m_dialog);
        ASSERT_EQ(extractor.Initialize(), 0);
        EXPECT_EQ(extractor.ExtractArchive(l.archive.c_str(), l.target.c_str()), c.code);
        EXPECT_EQ(m_boxes->Texts(), c.messages(l));
        // Nothing may land next to the target, whatever path trick the archive uses.
        EXPECT_TRUE(Snapshot(l.outside).empty());
        EXPECT_FALSE(ProcessHoldsFile(l.archive));
        if (c.expectedFiles.empty()) {
            // With no expected files the whole target, times and modes included, must be exactly
            // as before.
            EXPECT_TRUE(TreesEqual(before, Snapshot(l.target)));
        } else {
            for (const auto& [path, content] : c.expectedFiles)
                EXPECT_EQ(ReadFile(l.target + path), content) << path;
            // Counting entries catches leftover temporary or partial files that the content checks
            // alone would miss.
            EXPECT_EQ(TargetEntries(l.target).size(), c.expectedFiles.size());
        }
    }
}

// A cancel before the run leaves even a missing installation directory
// uncreated.
TEST_F(ExtractFailures, CancelBeforeExtractionCreatesNoTarget) {
    const Layout l = MakeLayout(m_dir);
    SimpleTree(l);
    Make7z(l.archive, l.src);
    g_cancelFlag = 1;
    CArchiveExtractor extractor(&m_dialog);
    ASSERT_EQ(extractor.Initialize(), 0);
    // Both new and new/install are missing, so any directory creation before the cancel check
    // would show.
    EXPECT_EQ(extractor.ExtractArchive(l.archive.c_str(), (m_dir / "new/install").c_str()),
              kExtractCancelled);
    EXPECT_TRUE(m_boxes->Texts().empty());
    EXPECT_FALSE(FileExists(m_dir / "new"));
}

// A cancel raised while items are being written stops the extraction where
// it is, quietly: in an archive of many files before the next one, inside
// one large file in the middle of it. Every file under its own name is
// complete; the one being written keeps its installed copy or stays absent.
TEST_F(ExtractFailures, CancelDuringExtraction) {
    struct Case {
        const char* name;
        int files;
        size_t size;
        bool installed; // an older copy of each file is installed
    } cases[] = {{"many files", 20, 200000, false},
                 {"one large file, new", 1, 8 * 1024 * 1024, false},
                 {"one large file, replacing", 1, 8 * 1024 * 1024, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Layout l = MakeLayout(dir);
        for (int i = 0; i < c.files; ++i) {
            const std::string name = "file" + std::to_string(100 + i);
            WriteFileAt(l.src + name, MixedBytes(c.size, i));
            if (c.installed)
                WriteFile(l.target + name, "installed " + name);
        }
        // Solid mode off gives each file its own stream and -mx=1 keeps the run quick, so a cancel
        // can fall between files.
        Make7z(l.archive, l.src, "-ms=off -mx=1");
        g_cancelFlag = 0;
        ResetMessageBoxes();

        struct CancellingBar : RecordingBar {
            int SetPos(int pos) override {
                // Progress above 441 / 3, that is 147, raises the flag from inside the extractor's
                // own progress reporting.
                if (pos > 441 / 3) // a third of the bytes are out
                    g_cancelFlag = 1;
                return RecordingBar::SetPos(pos);
            }
        };
        struct CancellingDialog : RecordingDialog {
            CancellingBar bar;
            // Handing out the cancelling bar as the per-file bar lets a single large file be
            // cancelled midway.
            IProgressBar& CurrentFileBar() override { return bar; }
        } dialog;

        CArchiveExtractor extractor(&dialog);
        ASSERT_EQ(extractor.Initialize(), 0);
        EXPECT_EQ(extractor.ExtractArchive(l.archive.c_str(), l.target.c_str()), kExtractCancelled);
        EXPECT_TRUE(m_boxes->Texts().empty());
        // It stopped well before the end of the bytes.
        const auto bar = dialog.bar.History();
        ASSERT_FALSE(bar.empty());
        // The last reported position must stay below 294, two thirds of 441, so the extraction
        // stopped soon after the raise.
        EXPECT_LT(bar.back(), 441 * 2 / 3);

        const auto written = TargetEntries(l.target);
        if (c.files > 1) {
            EXPECT_GE(written.size(), 1u);
            // With 20 files, at least one finished and not all of them did.
            EXPECT_LT(written.size(), static_cast<size_t>(c.files));
        }
        // Every name in the target holds either the full source content or the untouched installed
        // copy, never a partial write.
        for (const auto& name : written) {
            if (c.installed) {
                EXPECT_EQ(ReadFile(l.target + name), "installed " + name);
            } else {
                EXPECT_EQ(ReadFile(l.target + name), ReadFile(l.src + name)) << name;
            }
        }
        // The target ends empty only for the new single large file; when replacing, the installed
        // file stays.
        EXPECT_EQ(written.size() == 0, c.files == 1 && !c.installed);
        EXPECT_FALSE(ProcessHoldsFile(l.archive));
    }
}

// A write that fails (here the file-size limit stands in for a full disk)
// ends the extraction; the installed copy of the file stays intact.
TEST_F(ExtractFailures, WriteErrorLeavesNoPartialFile) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "replacing an installed file" : "new file");
        TempDir dir;
        const Layout l = MakeLayout(dir);
        WriteFileAt(l.src + "small.txt", "small\n");
        WriteFileAt(l.src + "large.bin", MixedBytes(3 * 1024 * 1024, 4));
        // Non-solid, so small.txt and large.bin are decoded separately.
        Make7z(l.archive, l.src, "-ms=off");
        if (installed)
            WriteFile(l.target + "large.bin", "installed large\n");
        ResetMessageBoxes();

        CArchiveExtractor extractor(&m_dialog);
        ASSERT_EQ(extractor.Initialize(), 0);
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // test process.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        // 1 MiB lets small.txt through but stops the 3 MiB large.bin partway.
        limited.rlim_cur = 1024 * 1024;
        // The limit is set after Initialize and lifted right after ExtractArchive, before any
        // later assertion could return with it still in force.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const int code = extractor.ExtractArchive(l.archive.c_str(), l.target.c_str());
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        EXPECT_EQ(code, 6);
        // The system's reason comes first, in plain words.
        EXPECT_EQ(
            m_boxes->Texts(),
            Texts({"Can not write " + l.target + "large.bin: File too large", "Extract Error"}));
        // A new large.bin must be absent afterwards, a replaced one present with its installed
        // bytes.
        EXPECT_EQ(FileExists(l.target + "large.bin"), installed);
        if (installed) {
            EXPECT_EQ(ReadFile(l.target + "large.bin"), "installed large\n");
        }
        // Only the two archived names may appear, so no temporary file survives the failed write.
        for (const auto& name : TargetEntries(l.target))
            EXPECT_TRUE(name == "large.bin" || name == "small.txt") << name;
        EXPECT_FALSE(ProcessHoldsFile(l.archive));
    }
}
