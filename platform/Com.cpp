/*
 * Defines the library-boundary helpers: errno as HRESULT, GUID equality, the interface and class
 * ids, and BSTR strings. A BSTR points just past a 32-bit byte count at the start of a malloc'd
 * block, so every helper here steps back over that count to read or free it.
 */
#include "platform/Com.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Interface ids of the archive library: {23170F69-40C1-278A-0000-00gg00ii0000}.
constexpr GUID LibraryIid(uint8_t group, uint8_t id) {
    // Only Data4[3] (group) and Data4[5] (id) vary; for example, LibraryIid(0x06, 0x60) gives
    // {23170F69-40C1-278A-0000-000600600000}.
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

} // namespace

HRESULT HResultFromLastErrno() {
    const int error = errno;
    // An errno of 0 still yields a failure code, E_FAIL. ENOENT (2) becomes 0x88000002.
    return error == 0 ? E_FAIL : HRESULT_FROM_ERRNO(error);
}

bool operator==(const GUID& a, const GUID& b) {
    // Compares all 16 bytes. The static_assert on sizeof(GUID) shows there is no padding to spoil
    // the comparison.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

const GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_ISequentialInStream = LibraryIid(0x03, 0x01);
const GUID IID_ISequentialOutStream = LibraryIid(0x03, 0x02);
const GUID IID_IInStream = LibraryIid(0x03, 0x03);
const GUID IID_IOutStream = LibraryIid(0x03, 0x04);
const GUID IID_IStreamGetSize = LibraryIid(0x03, 0x06);
const GUID IID_IProgress = LibraryIid(0x00, 0x05);
const GUID IID_ICryptoGetTextPassword = LibraryIid(0x05, 0x10);
const GUID IID_IArchiveOpenCallback = LibraryIid(0x06, 0x10);
const GUID IID_IArchiveExtractCallback = LibraryIid(0x06, 0x20);
const GUID IID_IInArchive = LibraryIid(0x06, 0x60);
const GUID IID_ISetProperties = LibraryIid(0x06, 0x03);
const GUID CLSID_CFormat7z = {
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

BSTR ComAllocStringLen(const wchar_t* text, uint32_t length) {
    // Byte length prefix, the characters, a terminator of one wchar_t.
    const size_t bytes = static_cast<size_t>(length) * sizeof(wchar_t);
    // Refuses byte counts that come within 8 of the 32-bit limit, because the prefix holds the
    // count in 32 bits.
    if (bytes > 0xFFFFFFFFu - 2 * sizeof(wchar_t))
        return nullptr;
    void* block = std::malloc(sizeof(uint32_t) + bytes + sizeof(wchar_t));
    if (!block)
        return nullptr;
    const uint32_t byteLength = static_cast<uint32_t>(bytes);
    std::memcpy(block, &byteLength, sizeof byteLength);
    BSTR result = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(uint32_t));
    // A null text gives a zero-filled string of the requested length.
    if (text)
        std::memcpy(result, text, bytes);
    else
        std::memset(result, 0, bytes);
    // The block holds 4 + bytes + one wchar_t, so index length is the terminator's own slot.
    result[length] = L'\0';
    return result;
}

BSTR ComAllocString(const wchar_t* text) {
    if (!text)
        return nullptr;
    return ComAllocStringLen(text, static_cast<uint32_t>(std::wcslen(text)));
}

void ComFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

uint32_t ComStringLen(BSTR text) {
    if (!text)
        return 0;
    uint32_t byteLength;
    std::memcpy(&byteLength, reinterpret_cast<const char*>(text) - sizeof(uint32_t),
                sizeof byteLength);
    // Characters, not bytes: with a 4-byte wchar_t, a stored count of 12 gives 3.
    return byteLength / sizeof(wchar_t);
}

HRESULT ComVariantClear(PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    // Only a BSTR value owns memory here; every other type is just zeroed.
    if (value->vt == VT_BSTR)
        ComFreeString(value->bstrVal);
    std::memset(value, 0, sizeof *value);
    value->vt = VT_EMPTY;
    return S_OK;
}
