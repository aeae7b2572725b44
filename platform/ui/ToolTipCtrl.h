// A tooltip for one control: created on demand, shows its text near the
// pointer while active and the pointer moves over the control; events reach
// it through RelayEvent. UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QEvent;

class CToolTipCtrl {
public:
    // Attaches the tooltip to `owner`; it starts inactive.
    bool Create(QWidget* owner);
    // False again once the owner's window is gone.
    bool IsCreated() const { return !m_owner.isNull(); }
    QWidget* Owner() const { return m_owner; }
    void Activate(bool active);
    bool IsActive() const { return m_active; }
    void SetMaxTipWidth(int width) { m_maxWidth = width; }
    int GetMaxTipWidth() const { return m_maxWidth; }
    void SetText(const std::string& text) { m_text = text; }
    const std::string& GetText() const { return m_text; }
    // Mouse moves over the owner show the tip, leaving or pressing hides it.
    void RelayEvent(QEvent* event);

private:
    QPointer<QWidget> m_owner;
    bool m_active = false;
    int m_maxWidth = -1;
    std::string m_text;
};
