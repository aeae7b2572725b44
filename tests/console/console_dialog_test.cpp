#include "app/console/ConsoleDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Step {
    int slot;
    const char* text;
    int pauseMs; // time to let pass after the text (lets the progress rate allow one)
};

std::vector<std::string> PrintedLines(const std::vector<Step>& steps) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    {
        ConsoleDialog dialog(out, err, /*terminal=*/false);
        for (const Step& step : steps) {
            dialog.SetStatusText(step.slot, step.text);
            if (step.pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        }
        dialog.Finish("completed");
    }
    std::rewind(out);
    std::vector<std::string> lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    std::fclose(out);
    std::fclose(err);
    return lines;
}

} // namespace

// A progress text must never be printed after a status change that came
// later: it is either printed in its place or dropped when the rate is spent.
TEST(ConsoleDialogOrder, ProgressTextsKeepTheirPlaceAmongChanges) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    } cases[] = {
        {"progress then a change on another line",
         {{0, "1 / 3 kb", 150}, {2, "Check Files...", 0}},
         {"line 0: 1 / 3 kb", "line 2: Check Files...", "result: completed"}},
        {"unzip counter then the next archive",
         {{0, "Unzip... [3/3]", 150}, {1, "Current File : 1002.7z", 0}, {0, "", 0}},
         {"line 0: Unzip... [3/3]", "line 1: Current File : 1002.7z",
          "line 0: ", "result: completed"}},
        {"the newest progress text of a line wins",
         {{0, "1 / 3 kb", 0}, {0, "2 / 3 kb", 150}, {0, "Update Completed.", 0}},
         {"line 0: 2 / 3 kb", "line 0: Update Completed.", "result: completed"}},
        {"progress still pending at the end is printed last",
         {{1, "Current File : 1001.7z", 0}, {0, "7 / 9 kb", 0}},
         {"line 1: Current File : 1001.7z", "line 0: 7 / 9 kb", "result: completed"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrintedLines(c.steps), c.expected) << c.name;
}

TEST(ConsoleDialogOrder, BurstsOfProgressBetweenChangesStayWithinTheRate) {
    // Twenty changes in quick succession, each after a progress text: only
    // the first progress text fits into the 100 ms rate; none comes late.
    std::vector<Step> steps;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back("file" + std::to_string(i));
    }
    for (const std::string& name : names) {
        steps.push_back({0, "1 / 1 kb", 0});
        steps.push_back({1, name.c_str(), 0});
    }
    std::vector<std::string> lines = PrintedLines(steps);
    int progress = 0;
    for (const std::string& line : lines)
        progress += line == "line 0: 1 / 1 kb";
    EXPECT_EQ(progress, 1);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "line 1: file19");
}
