// Position-log events: "id=(NULL)&value=<n>" handed to the reporting library.
// Callable from any thread; no result, no failure ever reaches the caller.
#pragma once

// Asynchronous: returns at once.
void SendPosLog(int value);
// Synchronous: returns once the event was handled (delivered or timed out).
void SendPosLogSync(int value);
