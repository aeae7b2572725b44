#include "platform/ui/Dialog.h"

#include "platform/ui/WndWidget.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include <algorithm>

namespace {

enum : int { kIdOk = 1, kIdCancel = 2 };
const char* const kFocusCuesProperty = "focusCues";

// Dialogs in their modal run, innermost last.
std::vector<CDialog*>& ModalDialogs() {
    static std::vector<CDialog*> dialogs;
    return dialogs;
}

// The dialog's window: Escape and closing the window ask the dialog's
// cancel command instead of closing on their own; Enter does nothing (the
// skin has no default button that Enter could safely press); Tab and
// Shift+Tab move the focus between the enabled buttons.
class DialogWidget : public RoutedWidget<QDialog> {
public:
    using RoutedWidget<QDialog>::RoutedWidget;

    void reject() override { Command(kIdCancel); }

protected:
    // Qt's own focus chain would also stop at the notice page; the dialog
    // keeps Tab among its buttons.
    bool focusNextPrevChild(bool next) override {
        auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandle(this));
        return dialog ? dialog->NextTabButton(next) : QDialog::focusNextPrevChild(next);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) {
            Command(kIdCancel);
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            return;
        QDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        Command(kIdCancel);
    }

private:
    void Command(int id) {
        if (CWnd* owner = CWnd::FromHandle(this))
            owner->OnCommand(id);
    }
};

std::unique_ptr<CWnd> MakeDefaultItem(DialogItem::Kind kind) {
    switch (kind) {
    case DialogItem::Static:
        return std::make_unique<CStatic>();
    case DialogItem::Button:
    case DialogItem::CheckBox:
        return std::make_unique<CButton>();
    case DialogItem::Progress:
        return std::make_unique<CProgressCtrl>();
    default:
        return std::make_unique<CWnd>();
    }
}

} // namespace

void DDX_Control(CDataExchange* pDX, int id, CWnd& member) {
    if (!pDX || !pDX->m_pDlgWnd || member.IsWindow())
        return;
    member.SubclassDlgItem(id, pDX->m_pDlgWnd);
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    CWnd* item = pDX && pDX->m_pDlgWnd ? pDX->m_pDlgWnd->GetDlgItem(id) : nullptr;
    if (!item)
        return;
    if (pDX->m_bSaveAndValidate)
        value = item->GetWindowText();
    else
        item->SetWindowText(value);
}

CDialog::CDialog(int templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

CDialog::~CDialog() {
    // Members subclassed our controls; drop the window while they still exist.
    DestroyWindow();
}

void CDialog::SetTemplateFrame(const std::string& title, int width, int height, bool frameless) {
    m_title = title;
    m_width = width;
    m_height = height;
    m_frameless = frameless;
}

QWidget* CDialog::CreateWidget(QWidget* parent) {
    auto* dialog = new DialogWidget(parent);
    Qt::WindowFlags flags = Qt::Dialog;
    if (m_frameless)
        flags |= Qt::FramelessWindowHint;
    dialog->setWindowFlags(flags);
    dialog->setModal(true);
    return dialog;
}

bool CDialog::CreateDialogWindow() {
    if (IsWindow())
        return true;
    for (const DialogItem& item : m_template) {
        if (item.kind == DialogItem::Custom && !item.className.empty() &&
            !IsWndClassRegistered(item.className))
            return false;
    }
    if (!Create(m_parent, CRect(0, 0, m_width, m_height), 0, m_title, false))
        return false;
    m_defaultItems.clear();
    for (const DialogItem& item : m_template) {
        std::unique_ptr<CWnd> wnd = MakeDefaultItem(item.kind);
        if (!wnd->Create(this, item.rect, item.id, item.text, item.visible))
            continue;
        wnd->ModifyStyle(~DWORD(0), item.style);
        m_defaultItems.push_back(std::move(wnd));
    }
    // Template order is stacking order: the first control lies on top.
    for (auto it = m_defaultItems.rbegin(); it != m_defaultItems.rend(); ++it)
        (*it)->GetSafeHwnd()->raise();
    return true;
}

int CDialog::DoModal() {
    if (m_inModal || !CreateDialogWindow())
        return -1;
    m_inModal = true;
    ModalDialogs().push_back(this);
    m_ended = false;
    m_result = IDCANCEL_RESULT;
    OnInitDialog();
    if (!m_ended && IsWindow()) {
        auto* dialog = static_cast<QDialog*>(GetSafeHwnd());
        // The keyboard starts at the dialog itself, not at a child that
        // happens to take focus (the notice page would swallow Escape).
        dialog->setFocus(Qt::ActiveWindowFocusReason);
        dialog->show();
        // Without a window manager nobody else gives the new window the
        // keyboard.
        dialog->activateWindow();
        m_executing = true;
        dialog->exec();
        m_executing = false;
    }
    auto& modal = ModalDialogs();
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
    m_inModal = false;
    DestroyWindow();
    m_defaultItems.clear();
    return m_result;
}

void CDialog::EndDialog(int result) {
    if (!m_inModal || m_ended)
        return;
    m_ended = true;
    m_result = result;
    if (m_executing && IsWindow())
        static_cast<QDialog*>(GetSafeHwnd())->done(result);
}

BOOL CDialog::UpdateData(BOOL save) {
    if (!IsWindow())
        return FALSE;
    CDataExchange dx(this, save != FALSE);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(kIdOk);
}

void CDialog::OnCancel() {
    EndDialog(kIdCancel);
}

void CDialog::DoDataExchange(CDataExchange*) {}

bool CDialog::NextTabButton(bool forward) {
    QWidget* window = GetSafeHwnd();
    if (!window)
        return false;
    std::vector<QWidget*> buttons;
    for (const DialogItem& item : m_template) {
        if (item.kind != DialogItem::Button && item.kind != DialogItem::CheckBox)
            continue;
        CWnd* wnd = GetDlgItem(item.id);
        QWidget* widget = wnd ? wnd->GetSafeHwnd() : nullptr;
        if (widget && widget->isVisibleTo(window) && widget->isEnabled())
            buttons.push_back(widget);
    }
    if (buttons.empty())
        return false;
    const auto current = std::find(buttons.begin(), buttons.end(), window->focusWidget());
    size_t next;
    if (current == buttons.end())
        next = forward ? 0 : buttons.size() - 1;
    else {
        const size_t at = static_cast<size_t>(current - buttons.begin());
        next = forward ? (at + 1) % buttons.size() : (at + buttons.size() - 1) % buttons.size();
    }
    window->setProperty(kFocusCuesProperty, true);
    buttons[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // The previously focused button may have lost its mark before the cues
    // were on; the new one draws with them.
    buttons[next]->update();
    return true;
}

bool CDialog::FocusCuesShown(const QWidget* window) {
    return window && window->property(kFocusCuesProperty).toBool();
}

QWidget* CDialog::ModalWindow() {
    const auto& modal = ModalDialogs();
    return modal.empty() ? nullptr : modal.back()->GetSafeHwnd();
}

BOOL CDialog::OnCommand(int id) {
    switch (id) {
    case kIdOk:
        OnOK();
        return TRUE;
    case kIdCancel:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}
