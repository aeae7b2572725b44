#include "report/PosLog.h"

#include "report/VelReport.h"

#include <cstdio>

namespace {
// The event text always has the form "id=(NULL)&value=<n>" in a zero-filled
// 512-byte buffer; the library copies it before returning.
struct PosLogText {
    explicit PosLogText(int value) {
        std::snprintf(text, sizeof text, "id=%s&value=%d", "(NULL)", value);
    }
    char text[512] = {};
};
} // namespace

void SendPosLog(int value) {
    PosLogText event(value);
    VelReportSendPosLog(event.text);
}

void SendPosLogSync(int value) {
    PosLogText event(value);
    VelReportSendPosLogSync(event.text);
}
