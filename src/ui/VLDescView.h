#pragma once
// A small scrolling text box for a description. setDesc measures the text so that the owner can
// size the box right away: the coupon pop-over is 200 wide and min(descHeight + 10, 104) high.
#include "ui/LayerView.h"

#include <QPointer>

#include <QScrollArea>
#include <QTextEdit>

class VLDescView : public ui::LayerView {
    Q_OBJECT
public:
    // The measuring width and font; the box shows the text in the text view's own font.
    static constexpr qreal kMeasureWidth = 169;
    static QFont measureFont();

    explicit VLDescView(QWidget* parent = nullptr);

    void setDesc(const QString& desc);
    double descHeight() const { return m_descHeight; }

    QScrollArea* scrollView() const { return m_scrollView; }
    QTextEdit* contentView() const { return m_contentView; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();

    QPointer<QScrollArea> m_scrollView;
    QPointer<QTextEdit> m_contentView;
    double m_descHeight = 0;
};
