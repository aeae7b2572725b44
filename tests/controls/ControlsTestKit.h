// Helpers shared by the control tests: a shown top-level window with a known
// background that records the commands of its children, pixel reads from
// grabbed images, and waiting on the event loop.
#pragma once

#include "platform/ui/Gdi.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Wnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <functional>
#include <vector>

class TestWindow : public CWnd {
public:
    static constexpr COLORREF kBackground = RGB(20, 200, 40);

    explicit TestWindow(int width = 400, int height = 300) {
        Create(nullptr, CRect(0, 0, width, height), 0, "controls test", false);
        GetSafeHwnd()->show();
        (void)QTest::qWaitForWindowExposed(GetSafeHwnd());
    }
    BOOL OnEraseBkgnd(CDC* dc) override {
        CRect client;
        GetClientRect(&client);
        dc->FillSolidRect(client, kBackground);
        return TRUE;
    }
    BOOL OnCommand(int id) override {
        commands.push_back(id);
        return TRUE;
    }
    std::vector<int> commands;
};

inline COLORREF ToColorRef(QRgb rgb) {
    return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

// The window's pixels as the screen shows them: the part of its top-level
// window it covers, so that whatever shows through is the parent's.
inline QImage Grab(CWnd& wnd) {
    QWidget* widget = wnd.GetSafeHwnd();
    QWidget* top = widget->window();
    QRect area(widget->mapTo(top, QPoint(0, 0)), widget->size());
    return top->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

inline COLORREF PixelOf(const QImage& image, int x, int y) {
    return ToColorRef(image.pixel(x, y));
}

// A pixel of skin bitmap `id`.
inline COLORREF SkinPixel(int id, int x, int y) {
    QImage image = LoadResourceBitmap(id);
    return image.isNull() ? RGB(1, 2, 3) : ToColorRef(image.pixel(x, y));
}

// Processes events until `done` holds or `timeoutMs` passes.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(2);
    }
    return true;
}

inline QPoint At(CPoint p) {
    return QPoint(p.x, p.y);
}
