// The window framework on real offscreen widgets: bitmap buttons by state and
// their clicks, data exchange and templates, timers, dragging a borderless
// window by its background.
#include "WindowKit.h"
#include "controls/CServerList.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Game Start images: normal, selected, disabled.
constexpr int kNormal = 167, kSelected = 168, kDisabled = 169;

// A dialog with button 1 and button 3 on the same rectangle, and static 10 to their right; the
// overlap lets a test check which template control lies on top.
class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(1) {
        SetTemplate({
            {1, DialogItem::Button, "ok", 0, CRect(10, 10, 144, 148), true},
            {3, DialogItem::Button, "under", 0, CRect(10, 10, 144, 148), true},
            {10, DialogItem::Static, "", SS_RIGHT, CRect(150, 10, 300, 30), true},
        });
        SetTemplateFrame("Framework", 320, 200, true);
    }
    // UpdateData(FALSE) copies text into control 10, and UpdateData(TRUE) copies the control's
    // window text back into text.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, 1, button);
        DDX_Text(pDX, 10, text);
        DDX_Control(pDX, 10, label);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // No image is given in the third place; the tests check only the normal, selected and
        // disabled images.
        button.LoadBitmaps(kNormal, kSelected, 0, kDisabled);
        // Timer 7 fires every 10 ms; OnTimer records each id it receives.
        SetTimer(7, 10);
        return TRUE;
    }
    BOOL OnCommand(int id) override {
        // Each command id is recorded before the base handling, so tests see 1 for a button click
        // and 2 for Escape.
        commands.push_back(id);
        return CDialog::OnCommand(id);
    }
    void OnOK() override {} // keep running; the test ends the dialog
    void OnTimer(UINT_PTR id) override { timerIds.push_back(id); }
    void OnLButtonDown(UINT, CPoint point) override {
        // The client point is mapped to screen coordinates before it is handed to the drag.
        DragWindowByCaption(GetSafeHwnd()->mapToGlobal(QPoint(point.x, point.y)));
    }

    CBitmapButton button;
    CStatic label;
    std::string text = "first";
    std::vector<int> commands;
    std::vector<UINT_PTR> timerIds;
};

TEST(Framework, BitmapButtonDrawsItsStateAndClicksReachTheParent) {
    QImage normal = LoadResourceBitmap(kNormal);
    QImage selected = LoadResourceBitmap(kSelected);
    QImage disabled = LoadResourceBitmap(kDisabled);
    TestDialog dlg;
    RunModal(dlg, [&] {
        QWidget* w = dlg.button.GetSafeHwnd();
        EXPECT_EQ(Grab(dlg.button), normal);
        // (60, 60) lies inside the button, which is 134 by 138 pixels; (200, 60) lies outside it.
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(60, 60));
        EXPECT_EQ(Grab(dlg.button), selected);
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(60, 60));
        EXPECT_EQ(dlg.commands, std::vector<int>{1});

        // Released outside: no click.
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(60, 60));
        QTest::mouseMove(w, QPoint(200, 60));
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(200, 60));
        EXPECT_EQ(dlg.commands, std::vector<int>{1});

        // A disabled button must draw its disabled image and must ignore the click that follows.
        dlg.button.EnableWindow(FALSE);
        EXPECT_EQ(Grab(dlg.button), disabled);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(60, 60));
        EXPECT_EQ(dlg.commands, std::vector<int>{1});
        dlg.EndDialog(5);
    });
}

TEST(Framework, TemplateDataExchangeTimersAndStacking) {
    TestDialog dlg;
    int result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetWindowText(), "Framework");
        EXPECT_EQ(dlg.label.GetWindowText(), "first");
        EXPECT_EQ(dlg.GetDlgItem(10), &dlg.label);
        EXPECT_EQ(dlg.label.GetStyle() & 0x3, DWORD(SS_RIGHT));
        dlg.text = "second";
        dlg.UpdateData(FALSE);
        EXPECT_EQ(dlg.label.GetWindowText(), "second");
        dlg.label.SetWindowText("typed");
        dlg.UpdateData(TRUE);
        EXPECT_EQ(dlg.text, "typed");

        // The first template control lies above the later one at the same place.
        QWidget* top = dlg.GetSafeHwnd()->childAt(50, 50);
        EXPECT_EQ(top, dlg.button.GetSafeHwnd());

        // At 10 ms per tick, three ticks come long before the 20 s limit.
        EXPECT_TRUE(SpinUntil([&] { return dlg.timerIds.size() >= 3; }, 20000));
        EXPECT_EQ(dlg.timerIds.front(), UINT_PTR(7));
        dlg.EndDialog(9);
    });
    EXPECT_EQ(result, 9);
    EXPECT_FALSE(dlg.IsWindow()); // the window goes with the end of the modal run
    EXPECT_FALSE(dlg.label.IsWindow());
}

TEST(Framework, EscapeAsksTheCancelCommandAndDraggingMovesTheWindow) {
    TestDialog dlg;
    int result = RunModal(dlg, [&] {
        QWidget* w = dlg.GetSafeHwnd();
        QPoint before = w->pos();
        // (250, 150) is background: right of both buttons and below the static, so the press
        // starts the drag. Moving to (290, 170) shifts the window by (40, 20).
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(250, 150));
        QTest::mouseMove(w, QPoint(290, 170));
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(290, 170));
        EXPECT_EQ(w->pos() - before, QPoint(40, 20));

        // Escape produces command 2; the base handling ends the dialog with 2, which the test then
        // checks along with commands.
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.commands, std::vector<int>{2});
    EXPECT_EQ(result, 2);
}

} // namespace

namespace {

class CustomItemDialog : public CDialog {
public:
    explicit CustomItemDialog(const std::string& className) : CDialog(2) {
        // One custom control, id 1025, whose window class is named by className.
        SetTemplate(
            {{1025, DialogItem::Custom, "ServerList", 0, CRect(0, 0, 50, 40), true, className}});
        SetTemplateFrame("Custom", 100, 100, true);
    }
};

TEST(Framework, ADialogNamingAnUnregisteredWindowClassIsNotCreated) {
    CustomItemDialog dlg("NoSuchClass");
    // A control that cannot be created makes DoModal fail with -1 and leaves no window.
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.IsWindow());
}

TEST(ServerList, RegistersItsClassScrollsAndStaysEmpty) {
    CServerList first, second; // registering twice is harmless
    EXPECT_TRUE(IsWndClassRegistered(CServerList::kClassName));
    EXPECT_EQ(first.selectedIndex(), -1);
    EXPECT_EQ(first.itemCount(), 0u);

    struct Case {
        UINT code;
        UINT thumb;
        int expected;
    } cases[] = {{SB_THUMBTRACK, 37, 37},
                 {SB_LINEDOWN, 99, 37},
                 {SB_BOTTOM, 0, 2147483647},
                 {SB_PAGEUP, 5, 2147483647},
                 {SB_TOP, 80, 0}};
    // With an empty list, only a thumb track (37), bottom (2147483647, the largest int) and top
    // (0) change the position; line and page moves leave it where it was.
    for (const Case& c : cases) {
        first.OnVScroll(c.code, c.thumb);
        EXPECT_EQ(first.scrollPos(), c.expected) << "code " << c.code;
    }

    CustomItemDialog dlg(CServerList::kClassName);
    int result = RunModal(dlg, [&] {
        // A failing ASSERT returns only from the script; RunModal's timeout then ends the dialog
        // with -2, and the result check fails as well.
        ASSERT_NE(dlg.GetDlgItem(1025), nullptr);
        dlg.EndDialog(4);
    });
    EXPECT_EQ(result, 4);
}

} // namespace
