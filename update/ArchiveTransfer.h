// One patch archive on its way from a patch server into the installation
// directory: the partial file, how many of its bytes are there, the server's
// validator (ETag, else Last-Modified) and the expected size.
//
// The state lives on disk beside the archive, so that a download stopped by
// a dropped connection, a failed server, a kill or a power cut goes on from
// the bytes already there, in this run or the next one:
//   <dir>/1001.7z          the archive as far as it has arrived
//   <dir>/1001.7z.resume   "<expected size>\n<validator>\n", written through a
//                          temporary file and a rename
// A partial archive without a readable, matching sidecar is never trusted:
// it is started again from byte 0. A server answer without a validator or
// without a size leaves no sidecar, so such a download is never resumed.
//
// A resumed request asks for "Range: bytes=<offset>-" guarded by "If-Range:
// <validator>". Only a 206 answer that starts at the offset, ends at the
// expected size and carries the same validator continues the file; a 200
// answer (Range ignored, or the file changed) replaces it from byte 0; a 416
// or a 206 that does not fit asks again without a Range.
//
// Used on the patch worker thread only. The download (CAutoUpgrade) and the
// worker's retries and server failover share one object per archive.
#pragma once

#include "update/IntegrityCheck.h"

#include <memory>
#include <string>

class CInternetFile;

class ArchiveTransfer {
public:
    // `directory` ends with '/'; `name` is the archive's name ("1001.7z").
    ArchiveTransfer(const std::string& directory, const std::string& name);

    const std::string& Name() const { return m_name; }
    const std::string& Path() const { return m_path; }
    std::string SidecarPath() const { return m_path + ".resume"; }

    // Reads the state on disk: the offset a request may resume from (0 when
    // nothing can be resumed). A complete archive resumes from its last
    // byte, so that the server still confirms the validator.
    long long LoadResumePoint();
    // Extra request headers for the data request; empty when not resuming.
    std::string ResumeHeaders() const;

    enum class Answer {
        Continues, // 206 that continues the partial file
        Replaces,  // the whole file (200): start from byte 0
        AskAgain,  // 416 or a 206 that does not fit: ask again without Range
    };
    // Judges the answer to a resumed request.
    Answer Judge(const CInternetFile& answer) const;
    // Forget the resume point: the next request asks for the whole file.
    void Restart() { m_offset = 0; }

    // A whole-file answer has arrived: remember its validator and size (the
    // announced size when the answer gives none) in the sidecar, or drop the
    // sidecar when either is missing. False when the sidecar cannot be
    // written (the download then simply cannot be resumed).
    bool RecordWholeAnswer(const CInternetFile& answer, long long announced);

    long long Offset() const { return m_offset; }
    long long ExpectedSize() const { return m_expected; }
    const std::string& Validator() const { return m_validator; }

    // Whether what is on disk has a sidecar, so a later request can resume it.
    bool Resumable() const;
    // Deletes the archive and its sidecar, ignoring failures.
    void Discard();
    // Deletes only the sidecar: what is on disk is not to be resumed.
    void Forget();

    // Bookkeeping for the bars of the worker's attempts at this archive:
    // bytes found on disk from an earlier run were not counted by this run
    // yet (CountResumedOnce gives them once), and the total bar's position
    // when the first attempt began.
    long long CountResumedOnce(long long offset);
    bool HasTotalBase() const { return m_hasTotalBase; }
    int TotalBase() const { return m_totalBase; }
    void ClearTotalBase() { m_hasTotalBase = false; }
    void SetTotalBase(int position) {
        m_totalBase = position;
        m_hasTotalBase = true;
    }

    // With a signed release: the manifest's size and SHA-256 for this
    // archive. The download feeds it every byte of the file, the ones a
    // resumed request finds on disk first; null when releases are unsigned.
    void SetIntegrityCheck(std::unique_ptr<IntegrityCheck> check) { m_check = std::move(check); }
    IntegrityCheck* Check() const { return m_check.get(); }

private:
    std::unique_ptr<IntegrityCheck> m_check;
    std::string m_name;
    std::string m_path;
    long long m_offset = 0;
    long long m_expected = -1;
    std::string m_validator;
    bool m_counted = false;
    bool m_hasTotalBase = false;
    int m_totalBase = 0;
};

// The validator of an answer as If-Range takes it: a strong ETag, else the
// Last-Modified date; empty when it has neither.
std::string ValidatorOf(const CInternetFile& answer);
