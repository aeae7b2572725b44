// COM basics for the 7-Zip library boundary, written to match the library's
// binary interface on Linux exactly: HRESULT codes, GUID, PROPVARIANT, BSTR,
// IUnknown and the archive/stream interfaces with their slot order.
//
// The interfaces live in the global namespace under the library's own names:
// the sanitizer's dynamic-type check compares class names, so a call into a
// library object through a differently named interface would be reported.
// IUnknown has no virtual destructor on the library build we accept (its
// module property 0 is 0); never add one, it would shift every slot.
//
// The BSTR helpers use their own names: the library calls its exported
// SysAllocString/SysFreeString/VariantClear through its PLT, and a program
// exporting the same names would have its copies called instead.
//
// Any thread may use these helpers; objects derived from CMyUnknownImp keep
// an atomic reference count because the library calls from several threads.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>

using ULONG = uint32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

// ------------------------------------------------------------------ HRESULT

enum : HRESULT {
    S_OK = 0,
    S_FALSE = 1,
    E_NOTIMPL = static_cast<HRESULT>(0x80004001u),
    E_NOINTERFACE = static_cast<HRESULT>(0x80004002u),
    E_ABORT = static_cast<HRESULT>(0x80004004u),
    E_FAIL = static_cast<HRESULT>(0x80004005u),
    STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u),
    E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu),
    E_INVALIDARG = static_cast<HRESULT>(0x80070057u),
};

inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}

// The form the library itself uses for errors of system calls.
inline HRESULT HRESULT_FROM_ERRNO(int error) {
    return static_cast<HRESULT>(0x88000000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}
// errno after a failed system call as an HRESULT: 0 gives E_FAIL.
HRESULT HResultFromLastErrno();

// --------------------------------------------------------------------- GUID

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

// ----------------------------------------------------------------- PROPVARIANT

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct PROPVARIANT {
    VARTYPE vt;
    uint16_t wReserved1; // the library writes a time-precision marker here
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int8_t cVal;
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t hVal;
        uint64_t uhVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT must be 16 bytes");

// ------------------------------------------------------------------- BSTR

// Layout shared with the library: malloc'd block, 32-bit byte length just
// before the characters, 4-byte NUL terminator after them.
BSTR ComAllocString(const wchar_t* text);
BSTR ComAllocStringLen(const wchar_t* text, uint32_t length);
void ComFreeString(BSTR text);
uint32_t ComStringLen(BSTR text);
// Frees a string value and leaves the variant VT_EMPTY; S_OK.
HRESULT ComVariantClear(PROPVARIANT* value);

// ---------------------------------------------------------------- IUnknown

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

// Reference-count base of our own objects. The count is atomic: the library
// adds and drops references from its decoder threads.
class CMyUnknownImp {
protected:
    ULONG AddRefImpl() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the new count; the caller deletes itself when it is 0.
    ULONG ReleaseImpl() { return m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<ULONG> m_refCount{0};
};

// The three IUnknown slots of a final class deriving from CMyUnknownImp.
#define COM_UNKNOWN_REFCOUNT_IMPL                                                                  \
    ULONG AddRef() override {                                                                      \
        return AddRefImpl();                                                                       \
    }                                                                                              \
    ULONG Release() override {                                                                     \
        const ULONG count = ReleaseImpl();                                                         \
        if (count == 0)                                                                            \
            delete this;                                                                           \
        return count;                                                                              \
    }

// Owning interface pointer: AddRef on copy, Release on reset.
template <class T> class CMyComPtr {
public:
    CMyComPtr() = default;
    CMyComPtr(T* p) : m_p(p) { // NOLINT: implicit like the library's own holder
        if (m_p)
            m_p->AddRef();
    }
    CMyComPtr(const CMyComPtr& other) : CMyComPtr(other.m_p) {}
    CMyComPtr& operator=(const CMyComPtr& other) { return *this = other.m_p; }
    CMyComPtr& operator=(T* p) {
        if (p)
            p->AddRef();
        T* old = m_p;
        m_p = p;
        if (old)
            old->Release();
        return *this;
    }
    ~CMyComPtr() { Release(); }

    void Release() {
        T* old = m_p;
        m_p = nullptr;
        if (old)
            old->Release();
    }
    // Hands the reference out without touching the count.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    // For out-parameters that deliver an already counted reference.
    T** operator&() {
        Release();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }

private:
    T* m_p = nullptr;
};

// ------------------------------------------------------ stream interfaces

struct ISequentialInStream : public IUnknown {
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct IInStream : public ISequentialInStream {
    virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
};

struct IStreamGetSize : public IUnknown {
    virtual HRESULT GetSize(uint64_t* size) = 0;
};

struct ISequentialOutStream : public IUnknown {
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;
};

struct IOutStream : public ISequentialOutStream {
    virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(uint64_t newSize) = 0;
};

// ----------------------------------------------------- archive interfaces

struct IProgress : public IUnknown {
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* completeValue) = 0;
};

struct IArchiveOpenCallback : public IUnknown {
    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

struct IArchiveExtractCallback : public IProgress {
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream,
                              int32_t askExtractMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
    virtual HRESULT SetOperationResult(int32_t opRes) = 0;
};

struct ICryptoGetTextPassword : public IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

struct IInArchive : public IUnknown {
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* openCallback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                            IArchiveExtractCallback* extractCallback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propID,
                                    VARTYPE* varType) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propID,
                                           VARTYPE* varType) = 0;
};

// Handler settings such as the decoder's thread count ("mt").
struct ISetProperties : public IUnknown {
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                  uint32_t numProps) = 0;
};

// --------------------------------------------------------------- identifiers

extern const GUID IID_IUnknown;
extern const GUID IID_ISequentialInStream;
extern const GUID IID_ISequentialOutStream;
extern const GUID IID_IInStream;
extern const GUID IID_IOutStream;
extern const GUID IID_IStreamGetSize;
extern const GUID IID_IProgress;
extern const GUID IID_ICryptoGetTextPassword;
extern const GUID IID_IArchiveOpenCallback;
extern const GUID IID_IArchiveExtractCallback;
extern const GUID IID_IInArchive;
extern const GUID IID_ISetProperties;
// Class id of the library's 7z format handler.
extern const GUID CLSID_CFormat7z;

// Item property ids.
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidAttrib = 9,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidPosixAttrib = 53,
    kpidErrorFlags = 71,
};

// Ask modes of GetStream/PrepareOperation and operation results.
enum : int32_t {
    kExtractAskExtract = 0,
    kExtractAskTest = 1,
    kExtractAskSkip = 2,
};
enum : int32_t {
    kOpResultOK = 0,
    kOpResultUnsupportedMethod = 1,
    kOpResultDataError = 2,
    kOpResultCRCError = 3,
};

// Exports of the library.
using CreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** out);
using GetModulePropFunc = HRESULT (*)(PROPID propID, PROPVARIANT* value);
// Module property 0: the IUnknown layout; 0 means no virtual destructor.
constexpr PROPID kModulePropInterfaceType = 0;
