#pragma once
// The scrolling-text strip of one ad content: its text as a marquee on a dark band. Clicks are
// taken by a clear view laid over the strip in the strip's parent, which routes the content's
// link; the host detaches that recogniser while a panel slides over the strip.
#include "ui/LayerView.h"

#include <QPointer>
#include <memory>

#include "ui/ClickGesture.h"
#include "ui/MPScrollingTextField.h"

class WIADContent;
class WIADPosition;

class VLAdScrollView : public ui::LayerView {
    Q_OBJECT
public:
    VLAdScrollView(const std::shared_ptr<WIADContent>& content, const std::shared_ptr<WIADPosition>& position,
                   QWidget* parent = nullptr);

    const std::shared_ptr<WIADContent>& adContent() const { return m_adContent; }
    const std::shared_ptr<WIADPosition>& adPosition() const { return m_adPosition; }
    // The click view; null before loadAdView. Its owner removes it together with the strip.
    QWidget* clickView() const { return m_clickView; }
    MPScrollingTextField* textField() const { return m_textField; }
    bool isClickAttached() const { return m_adClick != nullptr; }

    // After the host has placed and sized the strip: adds the marquee and the click view.
    void loadAdView();
    void removeClick();
    void addClick();
    void adClickAction();

private:
    std::shared_ptr<WIADContent> m_adContent;
    std::shared_ptr<WIADPosition> m_adPosition;
    QPointer<MPScrollingTextField> m_textField;
    QPointer<QWidget> m_clickView;
    QPointer<ui::ClickGesture> m_adClick;
};
