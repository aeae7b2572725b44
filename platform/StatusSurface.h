// The reporting contract between the update engine and its front-ends.
//
// The engine (update/, archive/) never touches a window. It reports through
// this small surface, which the launcher window, the console launcher and the
// tests implement:
//   - five status text slots (0..4; 3 is an alias of 0), each text written
//     with its kind: a step of the update, or a progress text,
//   - two progress bars whose position is a fill width inside their range.
// The slot rules themselves live in StatusSlots, which every implementation
// keeps its texts in.
//
// Thread rules: every member here is called from the patch worker thread or
// the 7-Zip decoder's threads, never waiting for a window. Implementations
// must copy texts (the caller reuses its buffer at once) and must be safe
// against the UI thread reading concurrently.
#pragma once

// What a status text is. Progress texts ("%s / %s kb" during downloads,
// "Unzip... [%d/%d]" while unpacking) follow a transfer chunk by chunk; a
// front-end may show only the newest of them. Step texts say what the
// update does or how it ended; a front-end that prints a history prints
// every one of them, in order.
enum class StatusKind { Step, Progress };

class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    // Stores the new position (the window paints it at its next frame);
    // returns -1 when the bar no longer exists. Callers ignore the result
    // (the window's bar returns 1 on success; other surfaces may return the
    // previous position).
    virtual int SetPos(int pos) = 0;
    virtual int GetPos() const = 0;
    virtual void GetRange(int& lower, int& upper) const = 0;
};

class IStatusSurface {
public:
    virtual ~IStatusSurface() = default;
    // Slot 0 or 3 writes status line 0; 1, 2, 4 their own line; any other
    // index writes nothing. The status-changed flag is raised in every case.
    void SetStatusText(int slot, const char* text) { WriteStatus(slot, text, StatusKind::Step); }
    // The same for a progress text.
    void SetProgressText(int slot, const char* text) {
        WriteStatus(slot, text, StatusKind::Progress);
    }
    virtual IProgressBar& CurrentFileBar() = 0;
    virtual IProgressBar& TotalBar() = 0;

protected:
    virtual void WriteStatus(int slot, const char* text, StatusKind kind) = 0;
};
