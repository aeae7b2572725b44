// The status text slots that every front-end keeps its texts in: the slot
// rules, a writer racing with a reader, and the journal a printing front-end
// reads the texts from in order.
#include "platform/StatusSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Shown(const std::vector<StatusSlots::Entry>& entries) {
    std::vector<std::string> out;
    for (const StatusSlots::Entry& e : entries)
        out.push_back(std::to_string(e.line) + (e.kind == StatusKind::Progress ? " ~ " : " : ") +
                      e.text);
    return out;
}

} // namespace

TEST(StatusSlots, SlotIndexesAndInitialTexts) {
    StatusSlots slots;
    EXPECT_EQ(slots.Get(0), "");
    EXPECT_EQ(slots.Get(1), "Current File");
    EXPECT_EQ(slots.Get(2), "Total");
    EXPECT_EQ(slots.Get(4), "Patch Server :");

    struct Case {
        int slot;
        int shownIn; // -1: nowhere
    } cases[] = {{0, 0}, {3, 0}, {1, 1}, {2, 2}, {4, 4}, {7, -1}, {-1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // Reset and ClearChanged start every case from the same state, so a "text" left by the
        // previous case cannot satisfy or break this case's checks, and the flag taken below is
        // the one this Set raised.
        slots.Reset();
        slots.ClearChanged();
        slots.Set(c.slot, "text", StatusKind::Progress);
        EXPECT_TRUE(slots.TakeChanged()); // raised even when nothing was written
        // TakeChanged is expected to clear the flag it reports, so a second call right after the
        // first returns false.
        EXPECT_FALSE(slots.TakeChanged());
        for (int line : {0, 1, 2, 4}) {
            if (line == c.shownIn) {
                EXPECT_EQ(slots.Get(line), "text");
                EXPECT_EQ(slots.KindOf(line), StatusKind::Progress);
            } else {
                EXPECT_NE(slots.Get(line), "text");
                EXPECT_EQ(slots.KindOf(line), StatusKind::Step);
            }
        }
    }
    // Seven cases with one Set each: the counter is expected to count every Set, including those
    // for slots shown nowhere, and Reset is expected to leave it alone.
    EXPECT_EQ(slots.writes(), 7);
}

// The worker writes 20000 texts spread over slots 0 to 4 and then "last" to slot 1 while this
// thread polls; the flag raised by the final write must survive a tick that races with it.
TEST(StatusSlots, AWriteRacingWithATickIsSeenAtTheNextTick) {
    StatusSlots slots;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i)
            slots.Set(i % 5, ("step " + std::to_string(i)).c_str());
        slots.Set(1, "last");
        stop = true;
    });
    // seen is only written inside WithLines on this thread, so it needs no guard of its own.
    std::string seen;
    auto tick = [&] {
        if (slots.TakeChanged())
            slots.WithLines([&](const std::array<std::string, 5>& lines) { seen = lines[1]; });
    };
    // This loop may run any number of ticks, none if the worker finishes first; the check rests on
    // the tick after join.
    while (!stop.load())
        tick();
    worker.join();
    tick(); // the first tick after the last write
    EXPECT_EQ(seen, "last");
}

// What a printing front-end reads: every step text in order; a progress
// text only in its place before a later step text, or as pending.
TEST(StatusSlots, JournalKeepsStepsInOrderAndProgressInItsPlace) {
    struct Write {
        int slot;
        const char* text;
        StatusKind kind;
    };
    constexpr StatusKind S = StatusKind::Step, P = StatusKind::Progress;
    struct Case {
        const char* name;
        StatusSlots::Journal journal;
        std::vector<Write> writes;
        bool takePendingBeforeLast; // a reader took the pending texts before the last write
        std::vector<std::string> journalled;
        std::vector<std::string> pending; // after everything
    } cases[] = {
        {"only the newest progress text of a line waits",
         StatusSlots::Journal::Steps,
         {{0, "1 / 3 kb", P}, {2, "1 / 9 kb", P}, {0, "2 / 3 kb", P}},
         false,
         {},
         {"0 ~ 2 / 3 kb", "2 ~ 1 / 9 kb"}},
        {"a step enters the progress texts before it",
         StatusSlots::Journal::Steps,
         {{0, "1 / 3 kb", P}, {0, "2 / 3 kb", P}, {1, "Current File : 1002.7z", S}, {3, "", S}},
         false,
         {"0 ~ 2 / 3 kb", "1 : Current File : 1002.7z", "0 : "},
         {}},
        {"progress already read is not entered again",
         StatusSlots::Journal::Steps,
         {{0, "Unzip... [3/3]", P}, {2, "Check Files...", S}},
         true,
         {"2 : Check Files..."},
         {}},
        {"texts for no line are left out",
         StatusSlots::Journal::Steps,
         {{7, "nowhere", S}, {-1, "nowhere", P}, {4, "Patch Server : x", S}},
         false,
         {"4 : Patch Server : x"},
         {}},
        {"every text when asked for",
         StatusSlots::Journal::Every,
         {{0, "1 / 3 kb", P}, {0, "2 / 3 kb", P}, {3, "Update Completed.", S}},
         false,
         {"0 ~ 1 / 3 kb", "0 ~ 2 / 3 kb", "0 : Update Completed."},
         {}},
        {"no journal", StatusSlots::Journal::None, {{0, "Updating...", S}}, false, {}, {}},
    };
    // Each case gets a fresh StatusSlots in its own journal mode, so no entries carry over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSlots slots(c.journal);
        std::vector<std::string> pending;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            // Only in the "progress already read" case: the pending progress is taken just before
            // the last write, and the following step is then expected not to enter "Unzip...
            // [3/3]" into the journal again.
            if (c.takePendingBeforeLast && i + 1 == c.writes.size()) {
                EXPECT_FALSE(slots.TakePendingProgress().empty());
            }
            slots.Set(c.writes[i].slot, c.writes[i].text, c.writes[i].kind);
        }
        // JournalCopy is expected to leave the journal in place, since TakeJournal right after
        // returns the same entries and a second TakeJournal is empty.
        EXPECT_EQ(Shown(slots.JournalCopy()), c.journalled);
        EXPECT_EQ(Shown(slots.TakeJournal()), c.journalled);
        EXPECT_TRUE(slots.TakeJournal().empty());
        // Pending progress is read after the journal, so in the second case the progress text that
        // a step already entered must no longer be pending.
        EXPECT_EQ(Shown(slots.TakePendingProgress()), c.pending);
        EXPECT_TRUE(slots.TakePendingProgress().empty());
    }
}

// A reader blocked in TakeJournal is expected to wake for the step write; the progress write alone
// gives it no reason to, yet both entries must arrive, in order.
TEST(StatusSlots, AWaitingReaderWakesForAStep) {
    StatusSlots slots(StatusSlots::Journal::Steps);
    std::thread writer([&] {
        slots.Set(0, "9 / 9 kb", StatusKind::Progress); // no reason to wake
        slots.Set(0, "Updating...");
    });
    // A generous bound: the step wakes the reader long before it.
    std::vector<StatusSlots::Entry> taken;
    // One TakeJournal call may return fewer than two entries, so the loop keeps taking until both
    // are collected.
    while (taken.size() < 2) {
        for (auto& e : slots.TakeJournal(std::chrono::seconds(60)))
            taken.push_back(e);
    }
    writer.join();
    EXPECT_EQ(Shown(taken), (std::vector<std::string>{"0 ~ 9 / 9 kb", "0 : Updating..."}));
}
