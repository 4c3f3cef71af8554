#pragma once
// The update reminder (box 1 of the prompt-box queue): a forced update that offers only updating
// or quitting, or an optional one that the user may put off and that comes back at most every
// two days.
#include "core/model/UpdateVersionInfo.h"
#include "ui/VLMaskPrompt.h"

#include <QPointer>
#include <functional>
#include <memory>

#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QScrollArea>
#include <QTextEdit>

class VLCheckContentPopBox : public VLMaskPrompt {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 340;
    static constexpr int kPanelHeight = 266;
    static constexpr int kNotesWidth = 292;
    static const QString kLaterTitle;  // "稍后提醒"

    // Laid over baseWindow (the window that is key now); built at once.
    explicit VLCheckContentPopBox(QWidget* baseWindow);

    void showContentViewWithLeft(const QString& left, const QString& right,
                                 const std::shared_ptr<const UpdateVersionInfo>& info);
    void laterClick();
    void updateClick();

    void setLeftHandle(Handle handle) { m_leftHandle = std::move(handle); }
    void setRightHandle(Handle handle) { m_rightHandle = std::move(handle); }

    ui::LayerView* bgView() const { return m_bgView; }
    QTextEdit* textView() const { return m_textView; }
    QScrollArea* mainScrollView() const { return m_mainScrollView; }
    VLCustomButton* laterBtn() const { return m_laterBtn; }
    VLCustomButton* updateBtn() const { return m_updateBtn; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }

private:
    void creatUI();

    Handle m_leftHandle;
    Handle m_rightHandle;
    QPointer<ui::LayerView> m_bgView;
    QPointer<QTextEdit> m_textView;
    QPointer<QScrollArea> m_mainScrollView;
    QPointer<VLCustomButton> m_laterBtn;
    QPointer<VLCustomButton> m_updateBtn;
    QPointer<VLCustomLabel> m_titleLabel;
};

namespace prompts {

// The reminder's interval: two days between optional reminders.
inline constexpr qint64 kVersionReminderSeconds = 172800;

// Box 1: shows the forced or the optional reminder over baseWindow, or nothing. clickAfterShowBox
// is the queue's signal that the box is done: run once an answer closes the box, and at once
// when nothing is shown (also when there is no window to show it in).
void showVersionBox(QWidget* baseWindow, std::function<void()> clickAfterShowBox);
// Whether the optional reminder may be shown again: no (readable) time of the last one, or two
// days since it.
bool showVersionConditionsBox();

}  // namespace prompts
