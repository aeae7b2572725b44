// The reporting contract between the update engine and its front-ends.
//
// The engine (update/, archive/) never touches a window. It reports through
// this small surface, which the launcher window, the console launcher and the
// tests implement:
//   - five status text slots (0..4; 3 is an alias of 0),
//   - two progress bars whose position is a fill width inside their range.
//
// Thread rules: every member here is called from the patch worker thread.
// Implementations must copy texts (the caller reuses its buffer at once) and
// must be safe against the UI thread reading concurrently.
#pragma once

class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    // Stores the new position and repaints at once; returns -1 when the bar
    // no longer exists. Callers ignore the result (the window's bar returns
    // 1 on success; other surfaces may return the previous position).
    virtual int SetPos(int pos) = 0;
    virtual int GetPos() const = 0;
    virtual void GetRange(int& lower, int& upper) const = 0;
};

class IStatusSurface {
public:
    virtual ~IStatusSurface() = default;
    // Slot 0 or 3 writes status line 0; 1, 2, 4 their own line; any other
    // index writes nothing. The status-changed flag is raised in every case.
    virtual void SetStatusText(int slot, const char* text) = 0;
    virtual IProgressBar& CurrentFileBar() = 0;
    virtual IProgressBar& TotalBar() = 0;
};
