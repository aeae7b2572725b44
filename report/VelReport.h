// Exports of the position-log reporting library (libVelReportForClient.so).
//
// Each call takes one zero-terminated narrow text, copies it and returns; the
// integer result carries no meaning for callers. Events are POSTed as the
// request body to the collector URL in the environment variable VELREPORT_URL
// (http or https); without that variable every event is dropped silently.
// Callable from any thread.
#pragma once

#define VELREPORT_API extern "C" __attribute__((visibility("default")))

// Queues the event and returns at once; one background thread delivers it.
// When the queue is full the event is dropped.
VELREPORT_API int VelReportSendPosLog(const char* text);
// Delivers the event on the calling thread; returns once it was delivered or
// after at most 3 seconds.
VELREPORT_API int VelReportSendPosLogSync(const char* text);
