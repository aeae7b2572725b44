/*
 * Checks that message boxes reach a recording handler, with string ids turned into their table
 * text, and that the string table gives empty text for an unknown id.
 */
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/Recorder.h"

#include <gtest/gtest.h>

TEST(MessageBox, RoutesTextsAndStringIdsToTheHandler) {
    // The OK-only boxes return IDOK; only the MB_YESNO box returns the IDNO given to the recorder.
    MessageBoxRecorder boxes(IDNO);
    EXPECT_EQ(AfxMessageBox("Extract Error"), IDOK);
    EXPECT_EQ(AfxMessageBox(IDS_SAVE_FAILED), IDOK);
    EXPECT_EQ(AfxMessageBox("Do you want to cancel launching?", MB_YESNO), IDNO);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Extract Error", "다운로드 파일 저장실패",
                                                       "Do you want to cancel launching?"}));
}

TEST(StringTable, UnknownIdIsEmpty) {
    // An id with no entry gives an empty string rather than null.
    EXPECT_STREQ(LoadStringResource(999), "");
    EXPECT_STREQ(LoadStringResource(104), "연결할 URL 이 잘못되었습니다.");
}
