/*
 * Shows one owner widget's tooltip text through QToolTip. RelayEvent must be fed the owner's
 * events: each mouse move re-shows the text at the pointer while active, leaving or pressing hides
 * it, and Activate(false) hides it as well.
 */
#include "platform/ui/ToolTipCtrl.h"

#include <QEvent>
#include <QMouseEvent>
#include <QString>
#include <QToolTip>
#include <QWidget>

bool CToolTipCtrl::Create(QWidget* owner) {
    m_owner = owner;
    m_active = false;
    return owner != nullptr;
}

void CToolTipCtrl::Activate(bool active) {
    m_active = active;
    if (!active && QToolTip::isVisible())
        QToolTip::hideText();
}

void CToolTipCtrl::RelayEvent(QEvent* event) {
    if (!m_owner || !event)
        return;
    switch (event->type()) {
    case QEvent::MouseMove: {
        if (!m_active || m_text.empty())
            return;
        auto* move = static_cast<QMouseEvent*>(event);
        QString text = QString::fromStdString(m_text);
        // A positive width HTML-escapes the text and wraps it in a paragraph of that width, so
        // markup in the text shows literally; the default -1 shows the text as given.
        if (m_maxWidth > 0) // wrap long tips at the maximum width
            text = QStringLiteral("<p style='white-space:pre-wrap; max-width:%1px'>%2</p>")
                       .arg(m_maxWidth)
                       .arg(text.toHtmlEscaped());
        QToolTip::showText(move->globalPosition().toPoint(), text, m_owner);
        break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
        if (QToolTip::isVisible())
            QToolTip::hideText();
        break;
    default:
        break;
    }
}
