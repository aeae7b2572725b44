// Finding and checking the 7-Zip library, and the boundary objects against
// the real library where the driver alone cannot reach them.
#include "ArchiveFixture.h"
#include "archive/ArchiveCallbacks.h"
#include "archive/ArchiveExtractor.h"
#include "archive/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using LibraryTest = ExtractionTest;

// Scans the process's memory map for a file whose path ends in "/7z.so" and returns it from its
// first slash. The last matching line wins, and an empty string means none is mapped.
std::string LoadedLibraryPath() {
    std::ifstream maps("/proc/self/maps");
    std::string line, found;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.size() > 6 &&
            line.compare(line.size() - 6, 6, "/7z.so") == 0)
            found = line.substr(at);
    }
    return found;
}

// Directory of the running test binary with a trailing slash. If readlink fails the path is empty,
// rfind gives npos, npos + 1 wraps to 0, and the result is empty.
std::string ProgramDirectory() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

// Initialize returns 1 when the file cannot be loaded, 2 without CreateObject, and 3 when no
// usable class object comes back; on success it returns 0. Each failure shows exactly one message
// box.
TEST_F(LibraryTest, InitializeCodesForMissingAndForeignLibraries) {
    const struct {
        std::string library;
        int code;
        const char* message;
    } cases[] = {
        {m_dir / "no-such-7z.so", 1, "Can not load 7-zip library"},
        {m_dir / "not-a-library.so", 1, "Can not load 7-zip library"},
        {FAKE7Z_DIR "/fake7z_no_create.so", 2, "Can not get CreateObject"},
        {FAKE7Z_DIR "/fake7z_wrong_layout.so", 3, "Can not get class object"},
        {FAKE7Z_DIR "/fake7z_no_module_prop.so", 3, "Can not get class object"},
        {FAKE7Z_DIR "/fake7z_create_fails.so", 3, "Can not get class object"},
        {"/usr/lib/p7zip/7z.so", 0, nullptr},
    };
    WriteFile(m_dir / "not-a-library.so", "text, not an ELF file\n");
    for (const auto& c : cases) {
        ResetMessageBoxes();
        // The variable is overwritten on each pass, and a fresh extractor reads it, so each case
        // tries its own library.
        setenv("LAUNCHER_7Z_LIBRARY", c.library.c_str(), 1);
        CArchiveExtractor extractor;
        EXPECT_EQ(extractor.Initialize(), c.code) << c.library;
        std::vector<std::string> expected;
        if (c.message)
            expected.push_back(c.message);
        EXPECT_EQ(m_boxes->Texts(), expected) << c.library;
    }
}

TEST_F(LibraryTest, PrefersTheLibraryBesideTheProgram) {
    // A copy of the real library: other test processes that happen to load
    // it meanwhile get the same code.
    const std::string beside = ProgramDirectory() + "7z.so";
    // Copying under a per-process name and then renaming over the final name makes the file appear
    // beside the program whole, never half copied.
    const std::string temp = beside + ".copy-" + std::to_string(getpid());
    ASSERT_EQ(RunShell("cp /usr/lib/p7zip/7z.so " + ShellQuote(temp) + " && mv -f " +
                       ShellQuote(temp) + " " + ShellQuote(beside)),
              0);
    {
        // The block ends this extractor's lifetime before the copy is unlinked.
        CArchiveExtractor extractor;
        EXPECT_EQ(extractor.Initialize(), 0);
        EXPECT_EQ(LoadedLibraryPath(), beside);
    }
    unlink(beside.c_str());
    // With the copy gone, Initialize must fall back to the system path.
    CArchiveExtractor extractor;
    EXPECT_EQ(extractor.Initialize(), 0);
    EXPECT_EQ(LoadedLibraryPath(), "/usr/lib/p7zip/7z.so");
}

// The library zeroes and frees the password string we allocate: the string
// layout must be exactly its own. Drives the library directly with our
// callbacks holding a password, which the driver never sets.
TEST_F(LibraryTest, PasswordStringsAreAcceptedAndFreedByTheLibrary) {
    MakeDirectory(m_dir / "src/sub");
    WriteFileAt(m_dir / "src/sub/secret.txt", MixedBytes(300000, 5));
    // -mhe=on encrypts the headers too, so Open already needs the password; that is why the open
    // callback gets one as well as the extract callback.
    Make7z(m_dir / "enc.7z", m_dir / "src", "-p'pässwörd' -mhe=on");

    DynamicLibrary library;
    ASSERT_TRUE(library.Load("/usr/lib/p7zip/7z.so"));
    auto createObject = reinterpret_cast<CreateObjectFunc>(library.GetProc("CreateObject"));
    ASSERT_NE(createObject, nullptr);
    {
        CMyComPtr<IInArchive> archive;
        ASSERT_EQ(
            createObject(&CLSID_CFormat7z, &IID_IInArchive, reinterpret_cast<void**>(&archive)),
            S_OK);
        auto* in = new CInFileStream;
        // The raw pointers reach the setters, while the CMyComPtr references are what the library
        // receives.
        CMyComPtr<IInStream> inRef(in);
        ASSERT_TRUE(in->Open(m_dir / "enc.7z"));
        auto* open = new CArchiveOpenCallback;
        CMyComPtr<IArchiveOpenCallback> openRef(open);
        open->SetPassword(L"pässwörd");
        ASSERT_EQ(archive->Open(inRef, nullptr, openRef), S_OK);

        auto* extract = new CArchiveExtractCallback;
        CMyComPtr<IArchiveExtractCallback> extractRef(extract);
        extract->Init(archive, m_dir / "out");
        extract->SetPassword(L"pässwörd");
        // A null index list with a count of 0xFFFFFFFF asks for every item; the 0 selects
        // extraction rather than testing.
        EXPECT_EQ(archive->Extract(nullptr, 0xFFFFFFFFu, 0, extractRef), S_OK);
        extract->Finish();
        // ItemsFailed is read only after Finish has run.
        EXPECT_FALSE(extract->ItemsFailed());
        archive->Close();
    }
    EXPECT_EQ(ReadFile(m_dir / "out/sub/secret.txt"), MixedBytes(300000, 5));
    EXPECT_TRUE(m_boxes->Texts().empty());
}
