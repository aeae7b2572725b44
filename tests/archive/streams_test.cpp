/*
 * Checks the file-backed streams: which interfaces each one answers through QueryInterface, and
 * the in-stream's size, reads and seeks with the HRESULT each one returns. It also checks that the
 * out-stream's SetSize changes the length but leaves the write position alone. Each stream is
 * owned by a CMyComPtr, so the last Release is what closes the file, while a raw pointer reaches
 * the class methods. Test files live in a TempDir.
 */
#include "ArchiveFixture.h"
#include "archive/ArchiveStreams.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The interface pointer a QueryInterface hands out, or null.
void* Query(IUnknown* object, const GUID& iid) {
    void* out = reinterpret_cast<void*>(0x1); // must stay untouched on refusal
    const HRESULT hr = object->QueryInterface(iid, &out);
    if (hr != S_OK) {
        // A refusal must be E_NOINTERFACE and not some other failure.
        EXPECT_EQ(hr, E_NOINTERFACE);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
        return nullptr;
    }
    // A successful query adds a reference, and releasing it here keeps the count balanced. The
    // pointer is still valid for comparison because the caller's smart pointer keeps its own
    // reference.
    static_cast<IUnknown*>(out)->Release();
    return out;
}

} // namespace

TEST(FileStreams, AnswerOnlyTheirOwnInterfaces) {
    CMyComPtr<IInStream> in(new CInFileStream);
    // Getting back to the concrete object lets each static_cast yield the exact base-subobject
    // address that QueryInterface must hand out. IStreamGetSize sits at a different address of the
    // same object than IInStream.
    auto* inObject = static_cast<CInFileStream*>(static_cast<IInStream*>(in));
    EXPECT_EQ(Query(in, IID_IUnknown), static_cast<IInStream*>(inObject));
    EXPECT_EQ(Query(in, IID_IInStream), static_cast<IInStream*>(inObject));
    EXPECT_EQ(Query(in, IID_IStreamGetSize), static_cast<IStreamGetSize*>(inObject));
    EXPECT_EQ(Query(in, IID_ISequentialInStream), nullptr);
    EXPECT_EQ(Query(in, IID_IOutStream), nullptr);

    CMyComPtr<IOutStream> out(new COutFileStream);
    EXPECT_EQ(Query(out, IID_IUnknown), static_cast<IOutStream*>(out));
    EXPECT_EQ(Query(out, IID_IOutStream), static_cast<IOutStream*>(out));
    EXPECT_EQ(Query(out, IID_ISequentialOutStream), nullptr);
    EXPECT_EQ(Query(out, IID_IInStream), nullptr);
}

TEST(FileStreams, InStreamReadsSeeksAndReportsErrors) {
    TempDir dir;
    WriteFile(dir / "data.bin", "0123456789");
    auto* stream = new CInFileStream;
    CMyComPtr<IInStream> ref(stream);

    char buffer[16];
    // Set to a nonzero value first, so the failed Read is seen to reset it to 0.
    uint32_t processed = 99;
    // Without a file every call fails with the library's errno form.
    EXPECT_EQ(stream->Read(buffer, 4, &processed), HRESULT_FROM_ERRNO(EBADF));
    EXPECT_EQ(processed, 0u);

    ASSERT_TRUE(stream->Open(dir / "data.bin"));
    uint64_t size = 0;
    EXPECT_EQ(stream->GetSize(&size), S_OK);
    EXPECT_EQ(size, 10u);

    // Each row gives a seek and the position afterwards, read back with a zero FILE_CURRENT seek.
    // Traced on the 10-byte file: 4 from the start gives 4, +2 gives 6, -3 from the end gives 7.
    // The origin 3 is refused and -20 from the start is refused, and neither of those moves the
    // position from 7.
    const struct {
        int64_t offset;
        uint32_t origin;
        HRESULT result;
        uint64_t position;
    } seeks[] = {
        {4, FILE_BEGIN, S_OK, 4},
        {2, FILE_CURRENT, S_OK, 6},
        {-3, FILE_END, S_OK, 7},
        {0, 3, STG_E_INVALIDFUNCTION, 7},
        {-20, FILE_BEGIN, HRESULT_FROM_ERRNO(EINVAL), 7},
    };
    for (const auto& s : seeks) {
        uint64_t position = 12345;
        EXPECT_EQ(stream->Seek(s.offset, s.origin, &position), s.result) << s.offset;
        uint64_t now = 0;
        ASSERT_EQ(stream->Seek(0, FILE_CURRENT, &now), S_OK);
        EXPECT_EQ(now, s.position);
    }
    // From position 7 of 10, a 16-byte read returns only the remaining 3 bytes.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &processed), S_OK);
    EXPECT_EQ(std::string(buffer, processed), "789");
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &processed), S_OK); // end of file
    EXPECT_EQ(processed, 0u);
    // A null count pointer is accepted.
    EXPECT_EQ(stream->Read(buffer, 1, nullptr), S_OK);

    // The last reference closes the file.
    ref.Release();
    EXPECT_FALSE(ProcessHoldsFile(dir / "data.bin"));
}

// The size goes 8 to 3, then 12, then back to 8, with the position staying at 8 each time.
// Shrinking drops "defgh" and growing fills with zero bytes, so "XY" written at 8 leaves "abc",
// five zeros, then "XY": 10 bytes.
TEST(FileStreams, OutStreamSetSizeKeepsThePosition) {
    TempDir dir;
    auto* stream = new COutFileStream;
    CMyComPtr<IOutStream> ref(stream);
    ASSERT_TRUE(stream->File().CreateForWrite(dir / "out.bin", CREATE_ALWAYS));
    uint32_t processed = 0;
    ASSERT_EQ(stream->Write("abcdefgh", 8, &processed), S_OK);
    EXPECT_EQ(processed, 8u);

    const struct {
        uint64_t newSize;
        uint64_t length;
    } cases[] = {{3, 3}, {12, 12}, {8, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(stream->SetSize(c.newSize), S_OK);
        uint64_t position = 0, length = 0;
        ASSERT_EQ(stream->Seek(0, FILE_CURRENT, &position), S_OK);
        EXPECT_EQ(position, 8u) << c.newSize;
        ASSERT_TRUE(stream->File().GetLength(length));
        EXPECT_EQ(length, c.length);
    }
    ASSERT_EQ(stream->Write("XY", 2, nullptr), S_OK);
    ASSERT_TRUE(stream->File().Close());
    EXPECT_EQ(ReadFile(dir / "out.bin"), std::string("abc\0\0\0\0\0XY", 10));
    // After Close, a write fails with the EBADF form and resets the count to 0.
    EXPECT_EQ(stream->Write("z", 1, &processed), HRESULT_FROM_ERRNO(EBADF));
    EXPECT_EQ(processed, 0u);
}
