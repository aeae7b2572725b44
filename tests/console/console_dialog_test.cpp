/*
 * Checks the console dialog. In Lines mode it prints "line N: text" and ends with "result: ...",
 * and in Json mode it prints one JSON object per event. Printed runs a scenario against a dialog
 * that writes to temporary files, and it reads the output file back only after the dialog is
 * destroyed. The tests cover the order of rate-limited progress texts among status changes, JSON
 * string escaping, the strict reader used to check that output, the speed and time-left text, and
 * Pump returning early when news arrives.
 */
#include "app/console/ConsoleDialog.h"
#include "app/console/JsonText.h"
#include "app/console/TransferRate.h"
#include "support/StrictJson.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Short name used to mark progress steps in the tables.
constexpr StatusKind P = StatusKind::Progress;

// One call in a scenario: the line, the text, and whether it goes through SetProgressText (rate
// limited) or SetStatusText.
struct Step {
    int slot;
    const char* text;
    int pauseMs; // time to let pass after the text (lets the progress rate allow one)
    StatusKind kind = StatusKind::Step;
};

// The lines `run` makes the dialog print to its output stream.
std::vector<std::string> Printed(ConsoleDialog::Mode mode,
                                 const std::function<void(ConsoleDialog&)>& run) {
    // Only the output stream is read back; the error stream just gives the dialog somewhere to
    // write.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    {
        // The inner scope ends the dialog before the file is read, so everything it writes,
        // including its closing lines, is in the file.
        ConsoleDialog dialog(out, err, mode);
        run(dialog);
    }
    std::rewind(out);
    std::vector<std::string> lines;
    char buffer[512];
    // A line longer than the 511 bytes that fit would come back as several entries; the lines in
    // these tests are far shorter.
    while (std::fgets(buffer, sizeof buffer, out)) {
        std::string line(buffer);
        // The last line may have no newline, so the newline is stripped only when present.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    std::fclose(out);
    std::fclose(err);
    return lines;
}

// Every run ends with Finish("completed"), which is why each expected list ends with "result:
// completed".
std::vector<std::string> PrintedLines(const std::vector<Step>& steps) {
    return Printed(ConsoleDialog::Mode::Lines, [&](ConsoleDialog& dialog) {
        for (const Step& step : steps) {
            if (step.kind == StatusKind::Progress)
                dialog.SetProgressText(step.slot, step.text);
            else
                dialog.SetStatusText(step.slot, step.text);
            // The pause lets the progress rate allow the next progress text through.
            if (step.pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        }
        dialog.Finish("completed");
    });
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
         {{0, "1 / 3 kb", 150, P}, {2, "Check Files...", 0}},
         {"line 0: 1 / 3 kb", "line 2: Check Files...", "result: completed"}},
        {"unzip counter then the next archive",
         {{0, "Unzip... [3/3]", 150, P}, {1, "Current File : 1002.7z", 0}, {0, "", 0}},
         {"line 0: Unzip... [3/3]", "line 1: Current File : 1002.7z",
          "line 0: ", "result: completed"}},
        {"the newest progress text of a line wins",
         {{0, "1 / 3 kb", 0, P}, {0, "2 / 3 kb", 150, P}, {0, "Update Completed.", 0}},
         {"line 0: 2 / 3 kb", "line 0: Update Completed.", "result: completed"}},
        {"progress still pending at the end is printed last",
         {{1, "Current File : 1001.7z", 0}, {0, "7 / 9 kb", 0, P}},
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
    // The names are all built before any c_str is taken, because each Step keeps only a const
    // char*. Growing the vector later could move the strings and leave those pointers dangling.
    for (int i = 0; i < 20; ++i) {
        names.push_back("file" + std::to_string(i));
    }
    for (const std::string& name : names) {
        steps.push_back({0, "1 / 1 kb", 0, P});
        steps.push_back({1, name.c_str(), 0});
    }
    std::vector<std::string> lines = PrintedLines(steps);
    int progress = 0;
    for (const std::string& line : lines)
        progress += line == "line 0: 1 / 1 kb";
    EXPECT_EQ(progress, 1);
    // The result is the last line, so the one before it must be the last change, and no progress
    // text may follow it.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "line 1: file19");
}

// Engine texts are bytes; the JSON literal must always parse and give back
// the text, with bytes that are not UTF-8 replaced.
TEST(ConsoleJson, TextsBecomeValidJsonStrings) {
    const std::string kReplacement = "\xef\xbf\xbd"; // U+FFFD
    // Raw engine bytes, the JSON literal expected from JsonString, and the text the strict reader
    // decodes from it.
    struct Case {
        const char* name;
        std::string bytes;
        std::string literal;
        std::string decoded;
    } cases[] = {
        {"plain", "Update Complete", "\"Update Complete\"", "Update Complete"},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"line breaks and tab", "a\r\n\tb", "\"a\\r\\n\\tb\"", "a\r\n\tb"},
        {"other control characters", std::string("\x01\x1f\x7f\0x", 5),
         "\"\\u0001\\u001f\\u007f\\u0000x\"", std::string("\x01\x1f\x7f\0x", 5)},
        {"Korean UTF-8 kept", "\xec\x84\x9c\xeb\xb2\x84", "\"\xec\x84\x9c\xeb\xb2\x84\"",
         "\xec\x84\x9c\xeb\xb2\x84"},
        {"four-byte character kept", "\xf0\x9f\x8e\xae", "\"\xf0\x9f\x8e\xae\"",
         "\xf0\x9f\x8e\xae"},
        {"lone high byte",
         "a\xff"
         "b",
         "\"a\\ufffdb\"", "a" + kReplacement + "b"},
        {"cut sequence at the end", "a\xe2\x82", "\"a\\ufffd\\ufffd\"",
         "a" + kReplacement + kReplacement},
        {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\"", kReplacement + kReplacement},
        {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
         kReplacement + kReplacement + kReplacement},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
         kReplacement + kReplacement + kReplacement + kReplacement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string literal = JsonString(c.bytes);
        EXPECT_EQ(literal, c.literal);
        JsonMembers members;
        std::string error;
        // The literal is wrapped in an object because ParseJsonObject accepts only an object at
        // the top.
        ASSERT_TRUE(ParseJsonObject("{\"t\":" + literal + "}", members, error)) << error;
        EXPECT_EQ(members["t"], c.decoded);
    }
}

// The reader the console tests rely on must itself refuse what is not JSON.
TEST(ConsoleJson, StrictReaderRefusesWhatIsNotJson) {
    // Refused in turn: a raw control byte in a string, a non-UTF-8 byte, trailing text, a leading
    // zero, an unknown escape, a lone surrogate escape, a trailing comma, single quotes, a
    // duplicate key, an array at the top, an unterminated string and a bare minus.
    const std::string bad[] = {
        "{\"t\":\"a\x01\"}", "{\"t\":\"\xff\"}",
        "{\"t\":1} x",       "{\"t\":01}",
        "{\"t\":\"\\x\"}",   "{\"t\":\"\\ud800\"}",
        "{\"t\":1,}",        "{'t':1}",
        "{\"t\":1,\"t\":2}", "[1]",
        "{\"t\":\"abc}",     "{\"t\":-}",
    };
    for (const std::string& line : bad) {
        JsonMembers members;
        std::string error;
        EXPECT_FALSE(ParseJsonObject(line, members, error)) << line;
    }
    JsonMembers members;
    std::string error;
    ASSERT_TRUE(
        ParseJsonObject("{\"a\":[1,{\"b\":null}],\"n\":-1.5e3,\"s\":\"\\u00e9\"}", members, error))
        << error;
    EXPECT_EQ(members["n"], "-1.5e3");
    EXPECT_EQ(members["s"], "\xc3\xa9");
}

TEST(ConsoleJson, EventsKeepTheirOrderAndTheResultNamesTheReason) {
    struct Case {
        const char* name;
        std::function<void(ConsoleDialog&)> run;
        std::vector<std::string> expected;
    } cases[] = {
        {"completed: status, bars, result without a reason",
         [](ConsoleDialog& d) {
             d.SetStatusText(0, "Updating...");
             d.CurrentFileBar().SetPos(441);
             // The bar move is expected as a progress event between the two status events, after
             // this zero-length Pump.
             d.Pump(std::chrono::milliseconds(0));
             d.ShowUpdateComplete();
             d.Finish("completed", 0);
         },
         {R"({"type":"status","line":0,"text":"Updating..."})",
          R"({"type":"progress","bar":"file","pos":441,"lower":0,"upper":441})",
          R"({"type":"status","line":0,"text":"Update Complete"})",
          R"({"type":"result","result":"completed","exit":0,"status":"Update Complete"})"}},
        {"stopped: the last message box is the reason",
         [](ConsoleDialog& d) {
             d.SetStatusText(0, "Updating...");
             d.PrintMessage("first");
             // The last message becomes the reason, with its quotes escaped.
             d.PrintMessage("disk \"full\"");
             d.SetStatusText(0, "Update FAILED!!");
             d.Finish("stopped", 1);
         },
         {R"({"type":"status","line":0,"text":"Updating..."})",
          R"({"type":"message","text":"first"})", R"({"type":"message","text":"disk \"full\""})",
          R"({"type":"status","line":0,"text":"Update FAILED!!"})",
          R"({"type":"result","result":"stopped","exit":1,"status":"Update FAILED!!","reason":"disk \"full\""})"}},
        {"stopped without a message: line 0 is the reason",
         [](ConsoleDialog& d) {
             d.SetStatusText(0, "Update Failure");
             d.SetStatusText(1, "Current File : 1001.7z");
             d.Finish("stopped", 1);
         },
         {R"({"type":"status","line":0,"text":"Update Failure"})",
          R"({"type":"status","line":1,"text":"Current File : 1001.7z"})",
          R"({"type":"result","result":"stopped","exit":1,"status":"Update Failure","reason":"Update Failure"})"}},
        {"closed with a reason given",
         [](ConsoleDialog& d) {
             // In Json mode a progress text still comes out as a status event.
             d.SetProgressText(0, "1 / 3 kb");
             // A reason passed to Finish is used as given.
             d.Finish("closed", 2, "cancelled");
         },
         {R"({"type":"status","line":0,"text":"1 / 3 kb"})",
          R"({"type":"result","result":"closed","exit":2,"status":"1 / 3 kb","reason":"cancelled"})"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Printed(ConsoleDialog::Mode::Json, c.run), c.expected) << c.name;
}

// Samples are (ms, done, of) in KB, and the expected texts count 1024 KB to the MB. For "1 MB/s",
// 1024 KB in 1 s leaves 2048 KB, which is 2 s. For "slow and long", 10 KB/s leaves 99990 KB, which
// is 9999 s, or 2:46:39. A finished transfer shows only the speed. At 400 ms there is no text yet.
// A count that drops with a new total starts over. Eight seconds without a sample brings the speed
// down to 0.
TEST(ConsoleTransferRate, SpeedAndTimeLeftFromTheAmounts) {
    using Clock = TransferRate::Clock;
    using std::chrono::milliseconds;
    const Clock::time_point t0{};
    struct Sample {
        int ms;
        long long done, of;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        int atMs;
        std::string expected;
    } cases[] = {
        {"too early to tell", {{0, 0, 2048}, {300, 300, 2048}}, 400, ""},
        {"1 MB/s, 2 s left",
         {{0, 0, 3072}, {500, 512, 3072}, {1000, 1024, 3072}},
         1000,
         "1.0 MB/s  0:02 left"},
        {"slow and long", {{0, 0, 100000}, {1000, 10, 100000}}, 1000, "10 KB/s  2:46:39 left"},
        {"done: speed only", {{0, 0, 100}, {1000, 100, 100}}, 1000, "100 KB/s"},
        {"the next file starts over", {{0, 0, 100}, {1000, 100, 100}, {1100, 5, 900}}, 1200, ""},
        {"stalled for long: the speed falls to nothing",
         {{0, 0, 900}, {1000, 100, 900}},
         9000,
         "0 KB/s"},
    };
    for (const Case& c : cases) {
        TransferRate rate;
        for (const Sample& s : c.samples)
            rate.Add(s.done, s.of, t0 + milliseconds(s.ms));
        EXPECT_EQ(rate.Text(t0 + milliseconds(c.atMs)), c.expected) << c.name;
    }
    long long done = 0, of = 0;
    // Thousands separators are accepted in the "done / of kb" form; the unzip counter and a
    // non-number are refused.
    EXPECT_TRUE(ParseAmountText("1,234 / 56,789 kb", done, of));
    EXPECT_EQ(done, 1234);
    EXPECT_EQ(of, 56789);
    EXPECT_FALSE(ParseAmountText("Unzip... [1/2]", done, of));
    EXPECT_FALSE(ParseAmountText("x / 2 kb", done, of));
}

// The main loop waits in Pump between ticks; a step text, and the worker's
// end, must bring it back at once rather than after the whole wait (a
// finished update would otherwise sit out the rest of its tick). The wait
// asked for is far longer than any test run, so a missed wake-up fails.
TEST(ConsoleDialogWait, APumpComesBackForAStepOrTheWorkersEnd) {
    struct Case {
        const char* name;
        std::function<void(ConsoleDialog&)> news;
        std::vector<std::string> printed;
        bool ended;
    } cases[] = {
        {"a step text",
         [](ConsoleDialog& d) { d.SetStatusText(0, "Updating..."); },
         {"line 0: Updating...", "result: completed"},
         false},
        {"the worker's end",
         [](ConsoleDialog& d) { d.WorkerEnded(); },
         {"result: completed"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ended = false;
        auto waited = std::chrono::steady_clock::duration::zero();
        const std::vector<std::string> lines =
            Printed(ConsoleDialog::Mode::Lines, [&](ConsoleDialog& dialog) {
                // The news may come before or during Pump; either way Pump must return long before
                // the ten-minute wait for the five-minute bound to hold.
                std::thread worker([&] { c.news(dialog); });
                const auto start = std::chrono::steady_clock::now();
                dialog.Pump(std::chrono::minutes(10));
                waited = std::chrono::steady_clock::now() - start;
                // Joined before workerEnded and Finish, so the worker's call has finished first.
                worker.join();
                // Only the WorkerEnded case is expected to set the flag; a status text alone must
                // not.
                ended = dialog.workerEnded();
                dialog.Finish("completed");
            });
        EXPECT_LT(waited, std::chrono::minutes(5));
        EXPECT_EQ(lines, c.printed);
        EXPECT_EQ(ended, c.ended);
    }
}
