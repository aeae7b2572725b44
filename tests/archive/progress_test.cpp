// The item counter and current-file bar during extraction, for totals the
// library can hand over: ordinary, none at all, and 2^31 bytes and more.
#include "archive/ArchiveCallbacks.h"
#include "platform/SharedFlags.h"
#include "support/Recorder.h"

#include <gtest/gtest.h>

namespace {

// One scenario: the item count and byte totals given to a fresh callback, and the counter text and
// bar position expected after a single SetCompleted.
struct ProgressCase {
    const char* name;
    uint32_t items;
    uint64_t total;
    uint64_t done;
    const char* text;
    int bar; // bar range 0..441
};

} // namespace

// Worked numbers: "half" gives 441*500/1000 = 220.5, cut to 220, and 10*500/1000 = 5 items done,
// shown as item 6. "above 2^32" has exactly half of the full total done, so 4/2 = 2 items done,
// shown as 3. "product beyond 64 bits" needs 4294967295*2^61, which does not fit in 64 bits, and
// still expects 2147483647 done plus one. A count past the total, and a zero total, both show the
// last item and a full bar.
TEST(ExtractProgress, CounterAndBarForEveryKindOfTotal) {
    const ProgressCase cases[] = {
        {"start", 10, 1000, 0, "Unzip... [1/10]", 0},
        {"half", 10, 1000, 500, "Unzip... [6/10]", 220},
        {"end", 10, 1000, 1000, "Unzip... [10/10]", 441},
        {"beyond the total", 5, 100, 150, "Unzip... [5/5]", 441},
        {"nothing to unpack", 7, 0, 0, "Unzip... [7/7]", 441},
        {"no items", 0, 100, 50, "Unzip... [0/0]", 220},
        {"2^31 bytes", 3, 1ull << 31, 1ull << 30, "Unzip... [2/3]", 220},
        // The low 32 bits of this total are 8: only the full value works.
        {"above 2^32", 4, (1ull << 32) + 8, (1ull << 31) + 4, "Unzip... [3/4]", 220},
        {"product beyond 64 bits", 0xFFFFFFFFu, 1ull << 62, 1ull << 61,
         "Unzip... [2147483648/4294967295]", 220},
    };
    for (const auto& c : cases) {
        RecordingDialog dialog;
        // The raw pointer reaches the class setters, while the CMyComPtr holds the reference for
        // the round and the interface calls go through it.
        auto* object = new CArchiveExtractCallback;
        CMyComPtr<IArchiveExtractCallback> callback(object);
        object->SetItemCount(c.items);
        object->ReportTo(&dialog);
        EXPECT_EQ(callback->SetTotal(c.total), S_OK);
        EXPECT_EQ(callback->SetCompleted(&c.done), S_OK);
        EXPECT_EQ(dialog.Line(0), c.text) << c.name;
        EXPECT_EQ(dialog.m_current.GetPos(), c.bar) << c.name;
    }
}

// With 1,000,000 bytes and 2 items, done values 0, 1 and 2 all give text [1/2] and bar 0, so only
// the first is sent. 999999 gives bar 440 (441*0.999999 cut down) and 1 item done, shown as [2/2].
// 1000000 repeats that text and moves the bar only, to 441.
TEST(ExtractProgress, RepeatsAreNotSentAndNoSurfaceIsFine) {
    RecordingDialog dialog;
    auto* object = new CArchiveExtractCallback;
    CMyComPtr<IArchiveExtractCallback> callback(object);
    object->SetItemCount(2);
    object->ReportTo(&dialog);
    callback->SetTotal(1000000);
    for (uint64_t done : {0, 1, 2, 999999, 1000000})
        callback->SetCompleted(&done);
    EXPECT_EQ(dialog.Texts(0), (std::vector<std::string>{"Unzip... [1/2]", "Unzip... [2/2]"}));
    EXPECT_EQ(dialog.Kinds(0), (std::vector<StatusKind>(2, StatusKind::Progress)));
    EXPECT_EQ(dialog.m_current.History(), (std::vector<int>{0, 440, 441}));

    // With no dialog attached, SetCompleted still returns S_OK, and a null count is accepted too.
    object->ReportTo(nullptr);
    const uint64_t done = 5;
    EXPECT_EQ(callback->SetCompleted(&done), S_OK);
    EXPECT_EQ(callback->SetCompleted(nullptr), S_OK);
}
