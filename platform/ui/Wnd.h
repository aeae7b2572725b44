// CWnd: one window of the framework, a thin C++ object over a QWidget.
//
// Qt events are routed to the object's virtual handlers the way window
// messages reach an MFC-style window: a paint event becomes OnEraseBkgnd and
// OnPaint on a CDC, mouse events become OnLButtonDown/Up/DblClk, OnMouseMove,
// OnMouseLeave and OnMouseWheel, resizes become OnSize, timers OnTimer, and a
// button click reaches the parent's OnCommand. Derived controls override the
// handlers and call the base class for the default handling.
//
// The object and its widget have separate lifetimes: the widget may be
// destroyed (DestroyWindow, or with its parent) while the object lives on;
// IsWindow() then turns false and window calls do nothing.
//
// Threads: every member runs on the UI thread, except link(), which hands a
// UiLink to code that marshals window work from other threads (UiThread.h).
#pragma once

#include "platform/ui/Gdi.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/UiTypes.h"

#include <QObject>
#include <QPoint>

#include <map>
#include <memory>
#include <string>

class QEvent;
class QIcon;
class QWidget;

// Window classes by name: custom controls register theirs before a dialog
// whose template names the class is created; creating that dialog fails
// while the class is unknown. Registering twice is harmless.
bool RegisterWndClass(const std::string& className);
bool IsWndClassRegistered(const std::string& className);

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Creates the window as a child of `parent` (or top-level) at `rect` in
    // the parent's client coordinates, with control id `id`.
    bool Create(CWnd* parent, const CRect& rect, int id, const std::string& text = "",
                bool visible = true);
    // Takes over the existing child `id` of `parent` (created from a dialog
    // template): from now on its events reach this object's handlers.
    bool SubclassDlgItem(int id, CWnd* parent);
    // Takes over an existing routed widget (see WndWidget.h).
    bool SubclassWindow(QWidget* widget);
    void DestroyWindow();

    // The object that handles `widget`, or null.
    static CWnd* FromHandle(QWidget* widget);

    QWidget* GetSafeHwnd() const;
    bool IsWindow() const;
    const std::shared_ptr<UiLink>& link() const { return m_link; }

    int GetDlgCtrlID() const;
    void SetDlgCtrlID(int id);
    CWnd* GetParent() const;
    CWnd* GetDlgItem(int id) const;

    void ShowWindow(int cmdShow);
    bool IsWindowVisible() const;
    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const;
    void MoveWindow(int x, int y, int width, int height, bool repaint = true);
    void MoveWindow(const CRect& rect, bool repaint = true);
    void GetClientRect(CRect* rect) const;
    // The window rectangle in its parent's client coordinates (screen
    // coordinates for a top-level window).
    void GetWindowRect(CRect* rect) const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    DWORD GetStyle() const { return m_style; }
    void ModifyStyle(DWORD remove, DWORD add) { m_style = (m_style & ~remove) | add; }

    // Queue a repaint (the erase flag is kept for the shape of the calls:
    // every paint here starts with OnEraseBkgnd).
    void Invalidate(bool erase = true);
    void InvalidateRect(const CRect* rect, bool erase = true);
    // Repaint whatever is invalid, now.
    void UpdateWindow();
    // Invalidate everything and repaint now.
    void RedrawWindow();

    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    bool KillTimer(UINT_PTR id);

    // Limits the visible part of the window to `rect` (client coordinates);
    // null removes the limit.
    void SetWindowRgn(const CRect* rect, bool redraw = true);
    void SetIcon(const QIcon& icon);
    void SetFocus();
    void BringToFront();

    // Message handlers; the base versions are the default handling.
    virtual BOOL OnEraseBkgnd(CDC* dc);
    virtual void OnPaint(CDC* dc);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnMouseLeave();
    virtual BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    virtual void OnDestroy();
    // A child control reports a command (a button click); true when handled.
    virtual BOOL OnCommand(int id);
    // Colours of a child control: may set text colour and background mode on
    // `dc`; returns the brush that fills the child's background, or null for
    // the default.
    virtual const CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT ctlType);
    // Any other Qt event, before the default handling; true to consume it.
    virtual bool OnQtEvent(QEvent* event);
    // Called when this object takes over an existing window.
    virtual void PreSubclassWindow();

    // Starts moving the top-level window with the mouse, as a press on a
    // caption would (the borderless skin has none). `globalPos` is the press
    // point in screen coordinates.
    void DragWindowByCaption(const QPoint& globalPos);

protected:
    // Makes the widget of this window; the default is a routed plain widget.
    virtual QWidget* CreateWidget(QWidget* parent);

private:
    friend struct WndRouter;
    void Bind(QWidget* widget);
    void Unbind();

    std::shared_ptr<UiLink> m_link;
    QMetaObject::Connection m_destroyedConnection;
    QWidget* m_widget = nullptr; // guarded by m_link->widget for liveness
    DWORD m_style = 0;
    std::map<int, UINT_PTR> m_qtTimers; // Qt timer id -> our timer id
    bool m_dragging = false;
    QPoint m_dragOffset;
};
