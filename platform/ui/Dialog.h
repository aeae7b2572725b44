// CDialog: a modal dialog built from a template of controls, with data
// exchange between members and controls, and the OK / cancel endings.
//
// The template lists the child controls (id, kind, text, style, rectangle,
// visibility); the first control lies on top where controls overlap.
// Creating the dialog creates each control with a default object of its
// kind; DDX_Control in DoDataExchange lets a member object of the dialog take
// over the control (subclassing), so the member's handlers draw and react
// from then on.
//
// DoModal: creates the window, runs OnInitDialog, shows the window and runs
// its event loop until EndDialog; then destroys the window (the object and
// its members live on) and returns the EndDialog result.
//
// Threads: UI thread only. EndDialog may be reached from other threads only
// through UiPost on link().
#pragma once

#include "platform/ui/Controls.h"

#include <memory>
#include <string>
#include <vector>

class CDialog;

struct DialogItem {
    enum Kind { Static, Button, CheckBox, Progress, ListView, Custom };
    int id;
    Kind kind;
    std::string text;
    DWORD style;
    CRect rect;
    bool visible;
    // For Custom items: the registered window class the control is made of.
    std::string className = std::string();
};

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate;
};

// Binds control `id` to `member` (first exchange only).
void DDX_Control(CDataExchange* pDX, int id, CWnd& member);
// Copies `value` into control `id`'s text, or back when saving.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);

class CDialog : public CWnd {
public:
    CDialog(int templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    int DoModal();
    void EndDialog(int result);
    // True between the start of DoModal and the end of its run.
    bool InModalRun() const { return m_inModal; }

    // Runs DoDataExchange: controls-to-members when `save`, else
    // members-to-controls.
    BOOL UpdateData(BOOL save = TRUE);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);

    BOOL OnCommand(int id) override;

    // Keyboard focus between the buttons of the template (Tab, Shift+Tab):
    // moves the focus to the next (or previous) visible, enabled button in
    // template order, wrapping around; from no focused button, to the first
    // (or last). False when no button can take the focus. Moving the focus
    // this way turns the focus cues of the window on.
    bool NextTabButton(bool forward);
    // True once the window `window` has been used from the keyboard: focused
    // buttons then draw their focus mark (until then a mouse click focuses a
    // button without marking it).
    static bool FocusCuesShown(const QWidget* window);
    // The window of the innermost dialog in its modal run (from the start of
    // DoModal until it returns, shown or not yet), or null.
    static QWidget* ModalWindow();

    int templateId() const { return m_templateId; }

protected:
    // The controls of the dialog template, created with the window.
    void SetTemplate(std::vector<DialogItem> items) { m_template = std::move(items); }
    // The template's title and size; the window is frameless when
    // `frameless` is set.
    void SetTemplateFrame(const std::string& title, int width, int height, bool frameless);

    QWidget* CreateWidget(QWidget* parent) override;

private:
    bool CreateDialogWindow();

    int m_templateId;
    CWnd* m_parent;
    std::vector<DialogItem> m_template;
    std::vector<std::unique_ptr<CWnd>> m_defaultItems;
    std::string m_title;
    int m_width = 300, m_height = 200;
    bool m_frameless = false;
    bool m_inModal = false;
    bool m_ended = false;
    bool m_executing = false;
    int m_result = IDCANCEL_RESULT;

    static constexpr int IDCANCEL_RESULT = 2;
};
