// The hover button and the flat self-drawn button, shown in a real window.
#include "ControlsTestKit.h"

#include "controls/CAdvHoverButton.h"
#include "controls/CButtonST.h"
#include "platform/ui/SysColors.h"

#include <QWindow>

#include <gtest/gtest.h>

#include <string>

namespace {

// The command id the test window must receive for a click.
constexpr int kButtonId = 1046;
// The button is created exactly one image in size, so each grab shows one whole image.
constexpr int kImageW = 20, kImageH = 16;
constexpr COLORREF kKey = RGB(255, 0, 255);
// Image i of the strip is filled with kImageColor[i]; its top-left pixel is
// the transparent key colour.
const COLORREF kImageColor[4] = {RGB(200, 30, 30), RGB(30, 200, 200), RGB(30, 30, 200),
                                 RGB(128, 128, 128)};

// Four images side by side in an 80x16 bitmap, with image i starting at x = i*20.
CBitmap FourStateStrip() {
    CBitmap strip;
    strip.CreateBitmap(4 * kImageW, kImageH);
    for (int i = 0; i < 4; ++i) {
        // A new painter each round, so each one has finished drawing before the next starts and
        // before the bitmap is returned.
        QPainter p(&strip.image());
        p.fillRect(i * kImageW, 0, kImageW, kImageH, ToQColor(kImageColor[i]));
        p.fillRect(i * kImageW, 0, 1, 1, ToQColor(kKey));
    }
    return strip;
}

// The window is shown by its constructor, and the button is placed at (30,30) inside it.
struct HoverButtonFixture : ::testing::Test {
    TestWindow window;
    CAdvHoverButton button;
    QWidget* widget = nullptr;

    void SetUp() override {
        ASSERT_TRUE(button.Create(&window, CRect(30, 30, 30 + kImageW, 30 + kImageH), kButtonId));
        widget = button.GetSafeHwnd();
    }
    // The pixel at (10,8) is well away from the key-coloured corner, so it shows the image colour
    // itself.
    COLORREF Centre() { return PixelOf(Grab(button), kImageW / 2, kImageH / 2); }
    void Hover() {
        // From outside, so that the move into the button is a real move.
        QTest::mouseMove(window.GetSafeHwnd(), QPoint(300, 250));
        QTest::mouseMove(widget, QPoint(5, 5));
        // The hover flag is awaited through the event loop, not expected at once.
        ASSERT_TRUE(WaitFor([&] { return button.IsHover(); }));
    }
};

// Normal, then hover, then pressed, then hover again after the release. Exactly one command
// arrives, for that single press and release.
TEST_F(HoverButtonFixture, ShowsTheImageOfItsState) {
    ASSERT_TRUE(button.SetImages(FourStateStrip(), kImageW, kKey));
    EXPECT_EQ(Centre(), kImageColor[CAdvHoverButton::kImageNormal]);

    Hover();
    EXPECT_EQ(Centre(), kImageColor[CAdvHoverButton::kImageHover]);

    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Centre(), kImageColor[CAdvHoverButton::kImagePressed]);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Centre(), kImageColor[CAdvHoverButton::kImageHover]);
    EXPECT_EQ(window.commands, std::vector<int>{kButtonId});

    // Leaving ends the hover and the tracking.
    QTest::mouseMove(window.GetSafeHwnd(), QPoint(200, 200));
    ASSERT_TRUE(WaitFor([&] { return !button.IsHover(); }));
    // Leaving clears the tracking state as well as the hover.
    EXPECT_FALSE(button.IsTracking());
    EXPECT_EQ(Centre(), kImageColor[CAdvHoverButton::kImageNormal]);
}

// The disabled image wins over both hover and press; the hover flag stays set, and a release while
// disabled sends no command.
TEST_F(HoverButtonFixture, DisabledShowsImageThreeWhateverElseHolds) {
    ASSERT_TRUE(button.SetImages(FourStateStrip(), kImageW, kKey));
    Hover();
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 5));
    button.EnableWindow(false);
    EXPECT_TRUE(button.IsHover());
    EXPECT_EQ(Centre(), kImageColor[CAdvHoverButton::kImageDisabled]);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Centre(), kImageColor[CAdvHoverButton::kImageDisabled]);
    EXPECT_TRUE(window.commands.empty());
}

TEST_F(HoverButtonFixture, KeyColourLetsTheWindowShowThrough) {
    ASSERT_TRUE(button.SetImages(FourStateStrip(), kImageW, kKey));
    // Corner (0,0) holds the key colour, so the window's background is what the grab shows there.
    EXPECT_EQ(PixelOf(Grab(button), 0, 0), TestWindow::kBackground);
}

// With text set but no images, every pixel of the 20x16 area must still be background. After
// SetDrawEdge, both opposite corners are expected in the shadow colour, with the middle still
// background.
TEST_F(HoverButtonFixture, WithoutImagesOnlyTheEdgeIsDrawn) {
    button.SetText("hidden", CPoint(2, 2));
    Hover();
    QImage plain = Grab(button);
    for (int x = 0; x < kImageW; ++x)
        for (int y = 0; y < kImageH; ++y)
            ASSERT_EQ(PixelOf(plain, x, y), TestWindow::kBackground) << x << "," << y;

    button.SetDrawEdge(true);
    QImage edged = Grab(button);
    EXPECT_EQ(PixelOf(edged, 0, 0), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(PixelOf(edged, kImageW - 1, kImageH - 1), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(PixelOf(edged, kImageW / 2, kImageH / 2), TestWindow::kBackground);
}

TEST_F(HoverButtonFixture, RejectsStripsWithoutFourImages) {
    CBitmap narrow;
    narrow.CreateBitmap(3 * kImageW, kImageH);
    // A 60-pixel strip holds only three 20-pixel images, so it is refused; CurrentImage then
    // reports -1 and nothing is drawn.
    EXPECT_FALSE(button.SetImages(narrow, kImageW, kKey));
    EXPECT_EQ(button.CurrentImage(0), -1);
    EXPECT_EQ(Centre(), TestWindow::kBackground);
}

TEST_F(HoverButtonFixture, TextIsCutToItsBuffer) {
    std::string longText(300, 'x');
    longText[258] = '\xC3'; // a two-byte character across the 259-byte limit
    longText[259] = '\xA9';
    button.SetText(longText, CPoint(0, 0));
    // Keeping 259 bytes would end on the lead byte at index 258 with its second byte cut off, so
    // the whole character is dropped and 258 bytes remain.
    EXPECT_EQ(button.GetText(), std::string(258, 'x'));
    button.SetText("short", CPoint(0, 0));
    EXPECT_EQ(button.GetText(), "short");
}

// ---- CButtonST --------------------------------------------------------------

constexpr int kCheckId = 1055;
// The size of the subclassed control in the CButtonST tests.
constexpr int kStW = 60, kStH = 24;

struct ButtonSTFixture : ::testing::Test {
    TestWindow window;
    CButton templateItem; // the control as a dialog template creates it
    CButtonST button;
    QWidget* widget = nullptr;

    // A plain CButton stands in for the dialog item. Its style is forced to exactly the case's
    // bits, and it is then subclassed by id.
    void Attach(DWORD templateStyle, const std::string& text = "") {
        ASSERT_TRUE(
            templateItem.Create(&window, CRect(40, 40, 40 + kStW, 40 + kStH), kCheckId, text));
        // Clearing every bit before setting templateStyle means the subclassed button sees only
        // the case's bits.
        templateItem.ModifyStyle(~DWORD(0), templateStyle);
        ASSERT_TRUE(button.SubclassDlgItem(kCheckId, &window));
        widget = button.GetSafeHwnd();
    }
    void Click() { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(kStW / 2, kStH / 2)); }
};

struct TemplateCase {
    const char* name;
    DWORD style;
    bool checkbox;
};

class ButtonSTTemplate : public ButtonSTFixture,
                         public ::testing::WithParamInterface<TemplateCase> {};

// The cases say which template styles count as a checkbox, including one with extra bits outside
// the type field. Whatever the template, the button's type bits are expected to become
// BS_OWNERDRAW.
TEST_P(ButtonSTTemplate, CheckboxDecidedByBitTwoOfTheTemplateStyle) {
    const TemplateCase& c = GetParam();
    Attach(c.style);
    EXPECT_EQ(button.IsCheckBox(), c.checkbox);
    EXPECT_EQ(button.GetStyle() & kButtonTypeBits, DWORD(BS_OWNERDRAW));

    // A checkbox goes to 1 and back to 0 over two clicks, while a push button stays at 0.
    Click();
    EXPECT_EQ(button.GetCheck(), c.checkbox ? 1 : 0);
    Click();
    EXPECT_EQ(button.GetCheck(), 0);
    // The parent hears of every click, checkbox or not.
    EXPECT_EQ(window.commands, (std::vector<int>{kCheckId, kCheckId}));
}

INSTANTIATE_TEST_SUITE_P(Styles, ButtonSTTemplate,
                         ::testing::Values(TemplateCase{"Checkbox", BS_CHECKBOX, true},
                                           TemplateCase{"AutoCheckbox", BS_AUTOCHECKBOX, true},
                                           TemplateCase{"Auto3State", BS_AUTO3STATE, true},
                                           TemplateCase{"OwnerDraw", BS_OWNERDRAW, true},
                                           TemplateCase{"ThreeState", BS_3STATE, false},
                                           TemplateCase{"PushButton", BS_PUSHBUTTON, false},
                                           TemplateCase{"AutoCheckboxWithOtherBits",
                                                        0x00010000 | BS_AUTOCHECKBOX, true}),
                         [](const ::testing::TestParamInfo<TemplateCase>& info) {
                             return info.param.name;
                         });

TEST_F(ButtonSTFixture, DefaultPushButtonTemplateMakesTheDefaultButton) {
    Attach(BS_DEFPUSHBUTTON);
    EXPECT_TRUE(button.IsDefault());
    EXPECT_FALSE(button.IsCheckBox());
    EXPECT_EQ(button.GetDlgCode(), UINT(DLGC_BUTTON | DLGC_DEFPUSHBUTTON));
    // Dropping the default style also drops DLGC_DEFPUSHBUTTON, and the type bits stay owner-draw.
    button.SetButtonStyle(BS_PUSHBUTTON);
    EXPECT_FALSE(button.IsDefault());
    EXPECT_EQ(button.GetDlgCode(), UINT(DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON));
    EXPECT_EQ(button.GetStyle() & kButtonTypeBits, DWORD(BS_OWNERDRAW));
}

TEST_F(ButtonSTFixture, DoubleClickIsTwoClicks) {
    Attach(BS_AUTOCHECKBOX);
    // Through the window, as the platform delivers it: press, release,
    // double click, release.
    QWidget* top = window.GetSafeHwnd();
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {},
                       widget->mapTo(top, QPoint(kStW / 2, kStH / 2)));
    // Both clicks of the double click count, checking and then unchecking, and each one sends a
    // command.
    QApplication::processEvents();
    EXPECT_EQ(button.GetCheck(), 0);
    EXPECT_EQ(window.commands, (std::vector<int>{kCheckId, kCheckId}));
}

TEST_F(ButtonSTFixture, SetCheckOnlyOnCheckboxes) {
    Attach(BS_AUTOCHECKBOX);
    // SetCheck(2) reads back as 1 and SetCheck(3) as 0 on a checkbox.
    button.SetCheck(2);
    EXPECT_EQ(button.GetCheck(), 1);
    button.SetCheck(3);
    EXPECT_EQ(button.GetCheck(), 0);

    CButtonST push;
    ASSERT_TRUE(push.Create("push", BS_PUSHBUTTON | 0x10000000, CRect(0, 0, 40, 20), &window, 7));
    // On a push button SetCheck has no effect.
    push.SetCheck(1);
    EXPECT_EQ(push.GetCheck(), 0);
}

TEST_F(ButtonSTFixture, CheckedBoxDrawsPressed) {
    Attach(BS_AUTOCHECKBOX);
    // Unchecked and flat, the corner shows the button face colour.
    EXPECT_EQ(PixelOf(Grab(button), 0, 0), GetSysColor(COLOR_BTNFACE));
    Click();
    // Flat and pressed: a sunken 3D rectangle.
    QImage checked = Grab(button);
    // Sunken: shadow at the top left, highlight at the bottom right.
    EXPECT_EQ(PixelOf(checked, 0, 0), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(PixelOf(checked, kStW - 1, kStH - 1), GetSysColor(COLOR_BTNHIGHLIGHT));
}

TEST_F(ButtonSTFixture, FlatButtonHighlightsWhileHovered) {
    Attach(BS_PUSHBUTTON, "Go");
    EXPECT_EQ(PixelOf(Grab(button), 0, 0), GetSysColor(COLOR_BTNFACE));

    QTest::mouseMove(widget, QPoint(10, 10));
    // Hover is expected right after the move into the button, but leaving it has to be awaited.
    ASSERT_TRUE(button.IsMouseOver());
    QImage hovered = Grab(button);
    // Hovered, the edge is raised: highlight at the top left, shadow at the bottom right.
    EXPECT_EQ(PixelOf(hovered, 0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(PixelOf(hovered, kStW - 1, kStH - 1), GetSysColor(COLOR_BTNSHADOW));

    QTest::mouseMove(window.GetSafeHwnd(), QPoint(300, 250));
    ASSERT_TRUE(WaitFor([&] { return !button.IsMouseOver(); }));
    EXPECT_EQ(PixelOf(Grab(button), 0, 0), GetSysColor(COLOR_BTNFACE));
}

TEST_F(ButtonSTFixture, NonFlatButtonNeverShowsHover) {
    Attach(BS_PUSHBUTTON, "Go");
    button.SetFlat(false);
    QImage before = Grab(button);
    // The raised border of a non-flat button.
    EXPECT_EQ(PixelOf(before, 0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(PixelOf(before, kStW - 1, kStH - 1), GetSysColor(COLOR_3DDKSHADOW));

    // Three points inside the button, each of which must leave the hover off and the image
    // unchanged.
    for (QPoint p : {QPoint(2, 2), QPoint(30, 12), QPoint(kStW - 2, kStH - 2)}) {
        QTest::mouseMove(widget, p);
        QApplication::processEvents();
        EXPECT_FALSE(button.IsMouseOver());
        EXPECT_EQ(Grab(button), before);
    }
}

TEST_F(ButtonSTFixture, PressedWithoutHoverDoesNotStartHover) {
    Attach(BS_PUSHBUTTON);
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(10, 10));
    // A move with the left button held, sent straight to the widget, entering while pressed
    // without a prior hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(12, 12), widget->mapToGlobal(QPointF(12, 12)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    EXPECT_FALSE(button.IsMouseOver());
    // The release finishes the press begun above.
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST_F(ButtonSTFixture, DisablingEndsHoverAndGreysTheText) {
    Attach(BS_PUSHBUTTON, "Go");
    QTest::mouseMove(widget, QPoint(10, 10));
    ASSERT_TRUE(button.IsMouseOver());
    button.EnableWindow(false);
    EXPECT_FALSE(button.IsMouseOver());
    QImage disabled = Grab(button);
    // The search skips the first and last rows and columns, so a shadow pixel found must come from
    // the greyed text and not from the border.
    bool shadowText = false;
    for (int x = 0; x < kStW && !shadowText; ++x)
        for (int y = 1; y < kStH - 1 && !shadowText; ++y)
            shadowText =
                PixelOf(disabled, x, y) == GetSysColor(COLOR_BTNSHADOW) && x > 0 && x < kStW - 1;
    EXPECT_TRUE(shadowText);
    // A click on the disabled button must not reach the parent.
    Click();
    EXPECT_TRUE(window.commands.empty());
}

struct DisableFocusCase {
    const char* name;
    bool nextItem;      // a tab-focusable control follows the button
    bool focusOnButton; // the button holds the focus when it is disabled
};

class ButtonSTDisableFocus : public ButtonSTFixture,
                             public ::testing::WithParamInterface<DisableFocusCase> {};

// The focus must end on the next tab item when one exists and on the window otherwise, even when
// another control held the focus.
TEST_P(ButtonSTDisableFocus, DisablingHandsTheFocusToTheNextTabItemOrTheParent) {
    const DisableFocusCase& c = GetParam();
    Attach(BS_AUTOCHECKBOX);
    // Made after the button, so it follows it in the tab order.
    CWnd next, other;
    if (c.nextItem) {
        ASSERT_TRUE(next.Create(&window, CRect(200, 40, 240, 60), 2001));
        next.GetSafeHwnd()->setFocusPolicy(Qt::TabFocus);
    }
    ASSERT_TRUE(other.Create(&window, CRect(200, 80, 240, 100), 2002));
    // The window has to be active before SetFocus can take effect, so the test waits for that.
    window.GetSafeHwnd()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.GetSafeHwnd()));
    if (c.focusOnButton)
        button.SetFocus();
    else
        other.SetFocus();

    button.EnableWindow(false);
    // Lets the focus change caused by disabling be delivered before focusWidget is read.
    QApplication::processEvents();
    QWidget* expected = c.nextItem ? next.GetSafeHwnd() : window.GetSafeHwnd();
    EXPECT_EQ(QApplication::focusWidget(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Focus, ButtonSTDisableFocus,
    ::testing::Values(DisableFocusCase{"FocusedToNextItem", true, true},
                      DisableFocusCase{"FocusedToParent", false, true},
                      DisableFocusCase{"UnfocusedStillMovesTheFocus", true, false}),
    [](const ::testing::TestParamInfo<DisableFocusCase>& info) { return info.param.name; });

TEST_F(ButtonSTFixture, TooltipStaysInactiveUntilConfigured) {
    Attach(BS_AUTOCHECKBOX);
    // After a hover the tooltip exists, yet it is expected to stay inactive, with the class's
    // maximum tip width.
    QTest::mouseMove(widget, QPoint(10, 10));
    EXPECT_TRUE(button.Tooltip().IsCreated());
    EXPECT_FALSE(button.Tooltip().IsActive());
    EXPECT_EQ(button.Tooltip().GetMaxTipWidth(), CButtonST::kMaxTipWidth);
}

} // namespace
