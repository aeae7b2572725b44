// The status text slots between a writing worker and a reading timer.
#include "launcher/StatusSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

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
        slots.Reset();
        // Reset brings back the initial texts between cases; clearing the flag afterwards leaves
        // it to the Set alone.
        slots.ClearChanged();
        slots.Set(c.slot, "text");
        EXPECT_TRUE(slots.TakeChanged()); // raised even when nothing was written
        // Taking the flag clears it, so a second take with no write in between is false.
        EXPECT_FALSE(slots.TakeChanged());
        for (int line : {0, 1, 2, 4}) {
            if (line == c.shownIn)
                EXPECT_EQ(slots.Get(line), "text");
            else
                EXPECT_NE(slots.Get(line), "text");
        }
    }
}

TEST(StatusSlots, AWriteRacingWithATickIsSeenAtTheNextTick) {
    StatusSlots slots;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i)
            slots.Set(i % 5, ("step " + std::to_string(i)).c_str());
        slots.Set(1, "last");
        stop = true;
    });
    std::string seen;
    auto tick = [&] {
        if (slots.TakeChanged())
            slots.WithLines([&](const std::array<std::string, 5>& lines) { seen = lines[1]; });
    };
    // A tick may take the flag just before the last write; that write raises it again for the tick
    // after join.
    while (!stop.load())
        tick();
    worker.join();
    tick(); // the first tick after the last write
    EXPECT_EQ(seen, "last");
}
