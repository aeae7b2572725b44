// The launcher dialog as the patch worker sees it.
//
// The window (launcher/), the console launcher (app/) and the tests derive
// from PatchDialogBase and implement the surface: status slots, the two
// bars, the ready switch and the plain cancel ending. The members below are
// the dialog state shared with the worker; the control-file logic that fills
// them and the start of an update (StartUpdate) live here so that every
// front-end uses the same code.
//
// Threads: StartUpdate and Load*/Read* run on the front-end's thread (the UI
// thread for the window) before the worker starts; after that the worker
// writes m_localVersion, m_serversOpen and the record.
#pragma once

#include "platform/StatusSurface.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class PatchDialogBase : public IStatusSurface {
public:
    ~PatchDialogBase() override = default;

    // Final switch after a successful update ("Update Complete", Game Start
    // available). Called on the worker thread.
    virtual void ShowUpdateComplete() = 0;
    // The framework's plain cancel ending: ends the modal run (window) or the
    // front-end's wait (console). Called on the worker thread; must do
    // nothing once the front-end has already closed.
    virtual void EndDialogCancel() = 0;

    using WorkerEntry = std::function<void(PatchDialogBase*)>;

    // The start of an update, the same for every front-end, in this order:
    // reads "UpdateUrl.ten", lets the front-end show itself (ShowFrontEnd),
    // sends the launch event (251), lets it lay itself out (LayOutFrontEnd),
    // writes "Patch Server : %s" to line 4, loads the version record (when it
    // can be neither read nor created: CannotStart, and nothing starts), sets
    // the servers-open flag, writes "Connecting Server..." to line 0, raises
    // the running flag and starts `worker` on a thread of its own. Returns
    // that thread, not joinable when nothing was started (no worker given, no
    // version record, or no thread to be had: the running flag is then back
    // at 0). The caller detaches or joins it.
    std::thread StartUpdate(const WorkerEntry& worker);

    // Reads "UpdateUrl.ten" from the installation directory into the lines
    // below, one line each: an empty line leaves its value empty (an empty
    // second line means no notice page). The fourth line, the release key,
    // is optional. A missing file leaves all of them empty.
    void ReadUpdateUrl();
    // "vtm.brn": true when the local version is known (read, or created for
    // version 1000); false when it can neither be read nor created.
    bool LoadVersionRecord();
    // Writes 3 x version + 27 through a temporary file and a rename, so the
    // record is never left short or empty. False when it could not be saved
    // (errno tells why); the old record then stays as it was.
    bool SaveVersionRecord();
    // Where the version record lives: the installation directory + "vtm.brn".
    static std::string VersionRecordPath();

    std::atomic<int> m_localVersion{0};
    std::atomic<int> m_serversOpen{0};
    char m_patchListUrl[256] = {};
    char m_noticeUrl[256] = {};
    char m_serverName[256] = {};
    // "ed25519:..." when releases must be signed with that key; empty when not.
    char m_releaseKey[256] = {};

protected:
    // The front-end's own steps within StartUpdate, on its thread.
    // After the control file has been read (the window: title, frame, icon).
    virtual void ShowFrontEnd() {}
    // After the launch event (the window: skin layout and notice page).
    virtual void LayOutFrontEnd() {}
    // The version record can be neither read nor created: the front-end
    // asks whether to cancel launching and acts on the answer.
    virtual void CannotStart() = 0;
};
