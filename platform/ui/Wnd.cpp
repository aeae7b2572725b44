/*
 * Binds CWnd objects to QWidgets and routes the widgets' Qt events to the objects' virtual
 * handlers. Bind stores the object's address in a dynamic property on the widget, and FromHandle
 * reads it back. WndRouter, called from each routed widget's event overrides, uses that lookup to
 * reach the owner, so a widget with a cleared property simply stops calling handlers. Bind and
 * Unbind keep four things in step: m_widget, the property, the shared UiLink and the timer map.
 * SubclassWindow moves a widget with its timers from one object to another.
 */
#include "platform/ui/Wnd.h"

#include "platform/ui/WndWidget.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWindow>

#include <mutex>
#include <set>

namespace {
// Names of the dynamic properties on each widget: the owning object's address stored as quintptr,
// and the control id.
const char* const kOwnerProperty = "cwnd";
const char* const kIdProperty = "ctrlId";

// Only the left and right buttons are reported; other buttons add no flags.
UINT KeyFlags(Qt::MouseButtons buttons) {
    UINT flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        flags |= MK_RBUTTON;
    return flags;
}

// QPointF::toPoint rounds each coordinate to the nearest integer.
CPoint ToPoint(const QPointF& p) {
    QPoint q = p.toPoint();
    return CPoint(q.x(), q.y());
}
} // namespace

namespace {
std::mutex g_classMutex;
std::set<std::string>& WndClasses() {
    static std::set<std::string> classes;
    return classes;
}
} // namespace

// An empty name is refused; a name already in the set stays there once and still returns true.
bool RegisterWndClass(const std::string& className) {
    if (className.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_classMutex);
    WndClasses().insert(className);
    return true;
}

bool IsWndClassRegistered(const std::string& className) {
    std::lock_guard<std::mutex> lock(g_classMutex);
    return WndClasses().count(className) != 0;
}

CWnd::CWnd() : m_link(std::make_shared<UiLink>()) {}

// Unbind runs before the delete, which clears the property, so the routed widget's destructor
// finds no owner and does not call back into this half-destroyed object.
CWnd::~CWnd() {
    if (m_widget) {
        QWidget* widget = m_widget;
        Unbind();
        delete widget;
    }
}

// A widget without the property reads as 0, which gives null.
CWnd* CWnd::FromHandle(QWidget* widget) {
    if (!widget)
        return nullptr;
    return reinterpret_cast<CWnd*>(widget->property(kOwnerProperty).value<quintptr>());
}

void CWnd::Bind(QWidget* widget) {
    m_widget = widget;
    widget->setProperty(kOwnerProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    m_link->widget = widget;
    m_link->alive = true;
    // Widgets that are not routed (a web view) still let go of us when their
    // parent deletes them.
    m_destroyedConnection = QObject::connect(widget, &QObject::destroyed, [this](QObject* gone) {
        if (gone != m_widget)
            return;
        m_link->alive = false;
        m_link->widget = nullptr;
        m_widget = nullptr;
        m_qtTimers.clear();
    });
}

// The property is reset only while it still names this object, so a widget already taken over
// keeps its new owner.
void CWnd::Unbind() {
    QObject::disconnect(m_destroyedConnection);
    if (m_widget && FromHandle(m_widget) == this)
        m_widget->setProperty(kOwnerProperty, QVariant::fromValue(quintptr(0)));
    m_link->alive = false;
    m_link->widget = nullptr;
    m_widget = nullptr;
    m_qtTimers.clear();
    m_dragging = false;
}

QWidget* CWnd::CreateWidget(QWidget* parent) {
    return new WndWidget(parent);
}

// Fails when this object already has a widget, or when a parent is given whose window does not
// exist. Bind must come before the id and text are set, because both calls do nothing without a
// widget.
bool CWnd::Create(CWnd* parent, const CRect& rect, int id, const std::string& text, bool visible) {
    if (m_widget)
        return false;
    QWidget* parentWidget = parent ? parent->GetSafeHwnd() : nullptr;
    if (parent && !parentWidget)
        return false;
    QWidget* widget = CreateWidget(parentWidget);
    if (!widget)
        return false;
    Bind(widget);
    SetDlgCtrlID(id);
    SetWindowText(text);
    widget->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    widget->setVisible(visible);
    return true;
}

bool CWnd::SubclassWindow(QWidget* widget) {
    if (!widget || m_widget)
        return false;
    // The previous owner is detached by hand instead of through Unbind: the property is then
    // overwritten by Bind, and the running Qt timers stay alive under their moved ids.
    if (CWnd* previous = FromHandle(widget)) {
        // Take the window over from its default object, timers and all.
        QObject::disconnect(previous->m_destroyedConnection);
        previous->m_widget = nullptr;
        previous->m_link->alive = false;
        previous->m_link->widget = nullptr;
        m_qtTimers = std::move(previous->m_qtTimers);
        m_style = previous->m_style;
    }
    Bind(widget);
    PreSubclassWindow();
    return true;
}

bool CWnd::SubclassDlgItem(int id, CWnd* parent) {
    CWnd* item = parent ? parent->GetDlgItem(id) : nullptr;
    // Returns true when the child is already this object, and false when there is no parent or no
    // child object with that id.
    if (!item || item == this)
        return item == this;
    return SubclassWindow(item->GetSafeHwnd());
}

void CWnd::DestroyWindow() {
    if (!m_widget)
        return;
    QWidget* widget = m_widget;
    // Handlers run while the window still exists, as a destroy message would.
    OnDestroy();
    Unbind();
    delete widget;
}

QWidget* CWnd::GetSafeHwnd() const {
    return m_widget;
}

bool CWnd::IsWindow() const {
    return m_widget != nullptr;
}

int CWnd::GetDlgCtrlID() const {
    return m_widget ? m_widget->property(kIdProperty).toInt() : 0;
}

void CWnd::SetDlgCtrlID(int id) {
    if (m_widget)
        m_widget->setProperty(kIdProperty, id);
}

CWnd* CWnd::GetParent() const {
    return m_widget ? FromHandle(m_widget->parentWidget()) : nullptr;
}

// Searches direct children only and returns the first match, or null when that widget has no
// owning object. An id of 0 also matches children that never got an id, since a missing property
// reads as 0.
CWnd* CWnd::GetDlgItem(int id) const {
    if (!m_widget)
        return nullptr;
    for (QObject* child : m_widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w->property(kIdProperty).toInt() == id)
            return FromHandle(w);
    }
    return nullptr;
}

void CWnd::ShowWindow(int cmdShow) {
    if (!m_widget)
        return;
    switch (cmdShow) {
    case SW_HIDE:
        m_widget->hide();
        break;
    case SW_SHOWMINIMIZED:
        m_widget->showMinimized();
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        // showNormal only acts on top-level windows, so a child widget is simply shown. Any other
        // command, including maximize, just shows the window.
        if (m_widget->isWindow())
            m_widget->showNormal();
        else
            m_widget->show();
        break;
    default:
        m_widget->show();
        break;
    }
}

bool CWnd::IsWindowVisible() const {
    return m_widget && m_widget->isVisible();
}

void CWnd::EnableWindow(bool enable) {
    if (m_widget)
        m_widget->setEnabled(enable);
}

bool CWnd::IsWindowEnabled() const {
    return m_widget && m_widget->isEnabled();
}

void CWnd::MoveWindow(int x, int y, int width, int height, bool repaint) {
    if (!m_widget)
        return;
    // The size is captured before setGeometry so that the resize event sent below carries the real
    // old size.
    const QSize oldSize = m_widget->size();
    m_widget->setGeometry(x, y, width, height);
    if (m_widget->isWindow()) {
        // A frameless top-level window: place its frame exactly where asked.
        m_widget->move(x, y);
    }
    if (m_widget->testAttribute(Qt::WA_PendingResizeEvent)) {
        // A window that is not shown yet learns its new size now, not at its
        // first show, where the late OnSize would undo what happened in
        // between (a bar's position set before the window appeared).
        m_widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent resize(m_widget->size(), oldSize);
        // sendEvent is synchronous, so the routed OnSize runs before MoveWindow returns.
        QCoreApplication::sendEvent(m_widget, &resize);
    }
    if (repaint)
        m_widget->update();
}

void CWnd::MoveWindow(const CRect& rect, bool repaint) {
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}

void CWnd::GetClientRect(CRect* rect) const {
    if (!rect)
        return;
    *rect = m_widget ? CRect(0, 0, m_widget->width(), m_widget->height()) : CRect();
}

void CWnd::GetWindowRect(CRect* rect) const {
    if (!rect)
        return;
    if (!m_widget) {
        *rect = CRect();
        return;
    }
    QRect g = m_widget->geometry();
    *rect = CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

void CWnd::SetWindowText(const std::string& text) {
    if (!m_widget)
        return;
    QString value = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // Setting the same text again skips the repaint.
    if (m_widget->windowTitle() == value)
        return;
    m_widget->setWindowTitle(value);
    m_widget->update();
}

std::string CWnd::GetWindowText() const {
    return m_widget ? m_widget->windowTitle().toStdString() : std::string();
}

void CWnd::Invalidate(bool) {
    if (m_widget)
        m_widget->update();
}

void CWnd::InvalidateRect(const CRect* rect, bool erase) {
    if (!m_widget)
        return;
    if (!rect) {
        Invalidate(erase);
        return;
    }
    // The erase flag is not used when a rectangle is given.
    m_widget->update(QRect(rect->left, rect->top, rect->Width(), rect->Height()));
}

void CWnd::UpdateWindow() {
    if (m_widget && m_widget->isVisible())
        m_widget->repaint();
}

void CWnd::RedrawWindow() {
    if (m_widget && m_widget->isVisible())
        m_widget->repaint();
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs) {
    if (!m_widget)
        return 0;
    // Killing the id first makes a second SetTimer with the same id restart it at the new interval
    // instead of adding a second timer. The caller's id is returned; 0 means Qt could not start
    // the timer.
    KillTimer(id);
    int qtId = m_widget->startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
    if (qtId == 0)
        return 0;
    m_qtTimers[qtId] = id;
    return id;
}

bool CWnd::KillTimer(UINT_PTR id) {
    if (!m_widget)
        return false;
    // The map is keyed by Qt id, so finding a caller id takes a linear scan.
    for (auto it = m_qtTimers.begin(); it != m_qtTimers.end(); ++it) {
        if (it->second == id) {
            m_widget->killTimer(it->first);
            m_qtTimers.erase(it);
            return true;
        }
    }
    return false;
}

void CWnd::SetWindowRgn(const CRect* rect, bool redraw) {
    if (!m_widget)
        return;
    if (rect)
        m_widget->setMask(QRegion(rect->left, rect->top, rect->Width(), rect->Height()));
    else
        m_widget->clearMask();
    if (redraw)
        m_widget->update();
}

void CWnd::SetIcon(const QIcon& icon) {
    if (m_widget)
        m_widget->setWindowIcon(icon);
}

void CWnd::SetFocus() {
    if (m_widget)
        m_widget->setFocus(Qt::OtherFocusReason);
}

void CWnd::BringToFront() {
    if (!m_widget)
        return;
    QWidget* top = m_widget->window();
    // A minimized top-level window is restored first, so that raising it shows it.
    if (top->isMinimized())
        top->showNormal();
    top->raise();
    top->activateWindow();
}

BOOL CWnd::OnEraseBkgnd(CDC*) {
    return FALSE;
}
void CWnd::OnPaint(CDC*) {}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnSize(UINT, int, int) {}
void CWnd::OnLButtonDown(UINT, CPoint) {}
void CWnd::OnLButtonUp(UINT, CPoint) {}
// Unless overridden, a double click arrives as a second button press.
void CWnd::OnLButtonDblClk(UINT flags, CPoint point) {
    OnLButtonDown(flags, point);
}
void CWnd::OnMouseMove(UINT, CPoint) {}
void CWnd::OnMouseLeave() {}
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) {
    return FALSE;
}
void CWnd::OnDestroy() {}
BOOL CWnd::OnCommand(int) {
    return FALSE;
}
const CBrush* CWnd::OnCtlColor(CDC*, CWnd*, UINT) {
    return nullptr;
}
bool CWnd::OnQtEvent(QEvent*) {
    return false;
}
void CWnd::PreSubclassWindow() {}

void CWnd::DragWindowByCaption(const QPoint& globalPos) {
    if (!m_widget)
        return;
    QWidget* top = m_widget->window();
    // startSystemMove returns false where the platform cannot move windows itself. The fallback
    // stores the press offset on the top-level window's object: a press at global (500,300) on a
    // window at (400,250) keeps the offset (100,50), and MouseMove then places the window at the
    // mouse position minus that offset.
    if (QWindow* handle = top->windowHandle()) {
        if (handle->startSystemMove())
            return;
    }
    // No window manager to do it: follow the mouse ourselves.
    CWnd* topWnd = FromHandle(top);
    // The fallback needs the top-level widget to have an owning object; without one, nothing is
    // dragged.
    if (!topWnd)
        return;
    topWnd->m_dragging = true;
    topWnd->m_dragOffset = globalPos - top->pos();
}

// ---- routing -------------------------------------------------------------

void WndRouter::Prepare(QWidget* widget) {
    // Mouse tracking makes OnMouseMove fire even when no button is held.
    widget->setMouseTracking(true);
    widget->setAttribute(Qt::WA_Hover, false);
}

bool WndRouter::Event(QWidget* widget, QEvent* event) {
    CWnd* owner = CWnd::FromHandle(widget);
    // Runs before the Qt base class; a true return from OnQtEvent stops the base handling.
    return owner && owner->OnQtEvent(event);
}

void WndRouter::Paint(QWidget* widget, QPaintEvent*) {
    CWnd* owner = CWnd::FromHandle(widget);
    if (!owner)
        return;
    QPainter painter(widget);
    CDC dc(&painter, widget->size());
    // OnEraseBkgnd's result is ignored: both handlers always paint, in this order, on the same
    // painter.
    owner->OnEraseBkgnd(&dc);
    owner->OnPaint(&dc);
}

void WndRouter::Resize(QWidget* widget, QResizeEvent* event) {
    if (CWnd* owner = CWnd::FromHandle(widget))
        owner->OnSize(SIZE_RESTORED, event->size().width(), event->size().height());
}

void WndRouter::Timer(QWidget* widget, QTimerEvent* event) {
    CWnd* owner = CWnd::FromHandle(widget);
    if (!owner)
        return;
    auto it = owner->m_qtTimers.find(event->timerId());
    // Qt timer ids not in the map are ignored.
    if (it != owner->m_qtTimers.end())
        owner->OnTimer(it->second);
}

void WndRouter::MousePress(QWidget* widget, QMouseEvent* event) {
    CWnd* owner = CWnd::FromHandle(widget);
    // Only left-button presses reach the object; other buttons do nothing.
    if (owner && event->button() == Qt::LeftButton)
        owner->OnLButtonDown(KeyFlags(event->buttons()), ToPoint(event->position()));
}

void WndRouter::MouseRelease(QWidget* widget, QMouseEvent* event) {
    CWnd* owner = CWnd::FromHandle(widget);
    if (!owner || event->button() != Qt::LeftButton)
        return;
    // The release ends any fallback drag of the top-level window before OnLButtonUp runs.
    if (CWnd* top = CWnd::FromHandle(widget->window()))
        top->m_dragging = false;
    owner->OnLButtonUp(KeyFlags(event->buttons()), ToPoint(event->position()));
}

void WndRouter::MouseDoubleClick(QWidget* widget, QMouseEvent* event) {
    CWnd* owner = CWnd::FromHandle(widget);
    if (owner && event->button() == Qt::LeftButton)
        owner->OnLButtonDblClk(KeyFlags(event->buttons()), ToPoint(event->position()));
}

void WndRouter::MouseMove(QWidget* widget, QMouseEvent* event) {
    CWnd* top = CWnd::FromHandle(widget->window());
    if (top && top->m_dragging) {
        // While dragging, the window follows the mouse and OnMouseMove is not called. If the left
        // button is no longer held because the release was missed, the drag ends and the move is
        // handled normally.
        if (event->buttons() & Qt::LeftButton) {
            widget->window()->move(event->globalPosition().toPoint() - top->m_dragOffset);
            return;
        }
        top->m_dragging = false;
    }
    if (CWnd* owner = CWnd::FromHandle(widget))
        owner->OnMouseMove(KeyFlags(event->buttons()), ToPoint(event->position()));
}

void WndRouter::Leave(QWidget* widget) {
    if (CWnd* owner = CWnd::FromHandle(widget))
        owner->OnMouseLeave();
}

void WndRouter::Wheel(QWidget* widget, QWheelEvent* event) {
    CWnd* owner = CWnd::FromHandle(widget);
    if (!owner)
        return;
    // Only the vertical wheel delta is passed, cast to short.
    short delta = static_cast<short>(event->angleDelta().y());
    if (!owner->OnMouseWheel(KeyFlags(event->buttons()), delta, ToPoint(event->position())))
        event->ignore();
}

void WndRouter::Destroyed(QWidget* widget) {
    // Called from the routed widget's destructor while the QWidget base still exists; the CWnd
    // object outlives it with IsWindow() false.
    CWnd* owner = CWnd::FromHandle(widget);
    if (!owner)
        return;
    owner->OnDestroy();
    owner->Unbind();
}
