// The widgets behind CWnd objects: a QWidget (or QDialog, ...) whose events
// are routed to the CWnd that currently owns it. Include only from the
// framework layer and from controls that need a routed widget of another Qt
// base class. UI thread only.
#pragma once

#include "platform/ui/Wnd.h"

#include <QDialog>
#include <QWidget>

class QCloseEvent;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QTimerEvent;
class QWheelEvent;

// Event routing shared by every routed widget; returns true when the event
// was handled and must not reach the Qt base class.
struct WndRouter {
    static bool Event(QWidget* widget, QEvent* event);
    static void Paint(QWidget* widget, QPaintEvent* event);
    static void Resize(QWidget* widget, QResizeEvent* event);
    static void Timer(QWidget* widget, QTimerEvent* event);
    static void MousePress(QWidget* widget, QMouseEvent* event);
    static void MouseRelease(QWidget* widget, QMouseEvent* event);
    static void MouseDoubleClick(QWidget* widget, QMouseEvent* event);
    static void MouseMove(QWidget* widget, QMouseEvent* event);
    static void Leave(QWidget* widget);
    static void Wheel(QWidget* widget, QWheelEvent* event);
    static void Destroyed(QWidget* widget);
    // Common set-up of a freshly made routed widget.
    static void Prepare(QWidget* widget);
};

template <class Base> class RoutedWidget : public Base {
public:
    explicit RoutedWidget(QWidget* parent = nullptr) : Base(parent) { WndRouter::Prepare(this); }
    ~RoutedWidget() override { WndRouter::Destroyed(this); }

protected:
    bool event(QEvent* e) override { return WndRouter::Event(this, e) || Base::event(e); }
    void paintEvent(QPaintEvent* e) override { WndRouter::Paint(this, e); }
    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        WndRouter::Resize(this, e);
    }
    void timerEvent(QTimerEvent* e) override { WndRouter::Timer(this, e); }
    void mousePressEvent(QMouseEvent* e) override { WndRouter::MousePress(this, e); }
    void mouseReleaseEvent(QMouseEvent* e) override { WndRouter::MouseRelease(this, e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { WndRouter::MouseDoubleClick(this, e); }
    void mouseMoveEvent(QMouseEvent* e) override { WndRouter::MouseMove(this, e); }
    void leaveEvent(QEvent* e) override {
        Base::leaveEvent(e);
        WndRouter::Leave(this);
    }
    void wheelEvent(QWheelEvent* e) override { WndRouter::Wheel(this, e); }
};

using WndWidget = RoutedWidget<QWidget>;
