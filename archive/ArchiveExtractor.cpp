#include "archive/ArchiveExtractor.h"

#include "archive/ArchiveCallbacks.h"
#include "archive/ArchiveStreams.h"
#include "archive/DynamicLibrary.h"
#include "platform/Com.h"
#include "platform/MessageBox.h"
#include "platform/SharedFlags.h"
#include "platform/StatusSurface.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kSystemLibrary = "/usr/lib/p7zip/7z.so";
// Names one library file to load instead of the usual places.
constexpr const char* kLibraryOverride = "LAUNCHER_7Z_LIBRARY";
// What the library's multi-threaded decoder may take, so that a whole update
// stays within 64 MB of memory.
constexpr uint64_t kDecoderMemoryLimit = 40ull << 20;
constexpr unsigned kMaxDecodingThreads = 4;

uint32_t DecodingThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(cores, kMaxDecodingThreads));
}

std::string ProgramDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The library beside the program first, then the system's copy.
bool LoadArchiveLibrary(DynamicLibrary& library) {
    if (const char* path = std::getenv(kLibraryOverride); path && *path)
        return library.Load(path);
    const std::string beside = ProgramDirectory() + "7z.so";
    return library.Load(beside.c_str()) || library.Load(kSystemLibrary);
}

// Our interface tables have no destructor slots; a library whose IUnknown has
// a virtual destructor would call the wrong slots, so refuse it.
bool LibraryLayoutMatches(const DynamicLibrary& library) {
    auto getModuleProp = reinterpret_cast<GetModulePropFunc>(library.GetProc("GetModuleProp"));
    if (!getModuleProp)
        return false;
    PROPVARIANT value{};
    const HRESULT hr = getModuleProp(kModulePropInterfaceType, &value);
    const bool matches = hr == S_OK && value.vt == VT_UI4 && value.ulVal == 0;
    ComVariantClear(&value);
    return matches;
}

// Decoding on every core, up to four, where the archive allows it (LZMA2
// streams of several blocks, BZip2). The memory limit makes the library fall
// back to one thread for archives whose blocks would need more than it (an
// LZMA2 archive with a 32 MB dictionary takes about 100 MB on two threads);
// single-threaded decoding is never refused for it. A handler that does not
// know the limit keeps decoding on one thread; one without settings at all
// decodes as it would anyway.
void SetDecodingThreads(IInArchive* archive) {
    ISetProperties* settings = nullptr;
    if (archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(&settings)) != S_OK ||
        !settings)
        return;
    const wchar_t* names[] = {L"mt", L"memuse"};
    PROPVARIANT values[2] = {};
    values[0].vt = VT_UI4;
    values[0].ulVal = DecodingThreadCount();
    values[1].vt = VT_UI8;
    values[1].uhVal = kDecoderMemoryLimit;
    if (settings->SetProperties(names, values, 2) != S_OK) {
        values[0].ulVal = 1;
        settings->SetProperties(names, values, 1);
    }
    settings->Release();
}

} // namespace

struct CArchiveExtractor::Impl {
    DynamicLibrary library;
    CreateObjectFunc createObject = nullptr;
    CMyComPtr<IInArchive> archive;
    CInFileStream* inStream = nullptr; // kept alive by inStreamRef
    CMyComPtr<IInStream> inStreamRef;
    std::function<bool(uint64_t)> spaceCheck;
    IStatusSurface* progress = nullptr;
};

namespace {
// The sum of the unpacked sizes the library reports for the open archive.
uint64_t UnpackedSize(IInArchive* archive, uint32_t itemCount) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < itemCount; ++i) {
        PROPVARIANT value{};
        if (archive->GetProperty(i, kpidSize, &value) == S_OK && value.vt == VT_UI8)
            total += value.uhVal;
        ComVariantClear(&value);
    }
    return total;
}
} // namespace

CArchiveExtractor::CArchiveExtractor(IStatusSurface* progress) : m_impl(new Impl) {
    m_impl->progress = progress;
}

CArchiveExtractor::~CArchiveExtractor() {
    // The stream (and its file) first, then the handler, then the library
    // whose code they run on.
    m_impl->inStream = nullptr;
    m_impl->inStreamRef.Release();
    m_impl->archive.Release();
    m_impl->library.Free();
    delete m_impl;
}

int CArchiveExtractor::Initialize() {
    Impl& d = *m_impl;
    d.inStream = nullptr;
    d.inStreamRef.Release();
    d.archive.Release();

    if (!LoadArchiveLibrary(d.library)) {
        AfxMessageBox("Can not load 7-zip library");
        return 1;
    }
    d.createObject = reinterpret_cast<CreateObjectFunc>(d.library.GetProc("CreateObject"));
    if (!d.createObject) {
        AfxMessageBox("Can not get CreateObject");
        return 2;
    }
    IInArchive* archive = nullptr;
    if (!LibraryLayoutMatches(d.library) ||
        d.createObject(&CLSID_CFormat7z, &IID_IInArchive, reinterpret_cast<void**>(&archive)) !=
            S_OK ||
        !archive) {
        AfxMessageBox("Can not get class object");
        return 3;
    }
    d.archive = archive; // one reference from CreateObject, one from us
    archive->Release();

    SetDecodingThreads(archive);

    d.inStream = new CInFileStream;
    d.inStreamRef = d.inStream;
    return 0;
}

int CArchiveExtractor::ExtractArchive(const char* archivePath, const char* targetDirectory) {
    Impl& d = *m_impl;
    if (!d.archive || !d.inStream) {
        AfxMessageBox("Can not open archive");
        return 5;
    }
    if (!d.inStream->Open(archivePath ? archivePath : "")) {
        AfxMessageBox("Can not open archive file");
        return 4;
    }

    CMyComPtr<IArchiveOpenCallback> openCallback(new CArchiveOpenCallback);
    const HRESULT opened = d.archive->Open(d.inStreamRef, nullptr, openCallback);
    openCallback.Release();
    if (opened != S_OK) {
        // Closed here so that the caller can delete the file at once.
        d.archive->Close();
        d.inStream->Close();
        AfxMessageBox("Can not open archive");
        return 5;
    }

    auto* callback = new CArchiveExtractCallback;
    CMyComPtr<IArchiveExtractCallback> callbackRef(callback);
    callback->Init(d.archive, targetDirectory ? targetDirectory : "");
    callback->ReportTo(d.progress);
    uint32_t itemCount = 0;
    d.archive->GetNumberOfItems(&itemCount);
    callback->SetItemCount(itemCount);

    if (d.spaceCheck && !d.spaceCheck(UnpackedSize(d.archive, itemCount))) {
        d.archive->Close();
        d.inStream->Close();
        return kExtractNoSpace;
    }

    if (IStatusSurface* surface = d.progress) {
        surface->CurrentFileBar().SetPos(0);
        surface->SetStatusText(0, "");
    }

    const HRESULT extracted = d.archive->Extract(nullptr, 0xFFFFFFFFu, 0, callbackRef);
    callback->Finish();
    // A confirmed cancel that stopped the run is the user's choice, not an
    // error: no message, and the item being written was not put in place.
    const bool cancelled = extracted != S_OK && callback->Cancelled();
    // Extract may succeed while single items failed their checks.
    const bool failed = !cancelled && (extracted != S_OK || callback->ItemsFailed() ||
                                       callback->ReportMissingDirectory());
    d.archive->Close();
    d.inStream->Close();
    callbackRef.Release();
    if (cancelled)
        return kExtractCancelled;
    if (failed) {
        AfxMessageBox("Extract Error");
        return 6;
    }
    return 0;
}

void CArchiveExtractor::SetSpaceCheck(std::function<bool(uint64_t unpackedBytes)> check) {
    m_impl->spaceCheck = std::move(check);
}
