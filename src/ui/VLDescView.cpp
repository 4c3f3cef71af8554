/*
 * Shows a description in a read-only, unframed text edit inside a scroll area that has both bars
 * hidden and a transparent background. setDesc puts the text in and separately measures its
 * wrapped height with the measuring font and width, keeping it in m_descHeight. layoutContent then
 * sizes the text edit to that height, so any scrolling happens in the scroll area rather than
 * inside the edit.
 */
#include "ui/VLDescView.h"

#include "ui/UiStyle.h"

#include <QFontMetricsF>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <cmath>

namespace {

constexpr int kInset = 8;
constexpr int kTextRightInset = 3;

}  // namespace

QFont VLDescView::measureFont() { return ui::font(QStringLiteral("PingFang-SC-Regular"), 12); }

VLDescView::VLDescView(QWidget* parent) : ui::LayerView(parent)
{
    m_scrollView = new QScrollArea(this);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setWidgetResizable(false);
    m_scrollView->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_scrollView->setAttribute(Qt::WA_TranslucentBackground);
    m_scrollView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_scrollView->viewport()->setAutoFillBackground(false);

    m_contentView = new QTextEdit;
    m_contentView->setReadOnly(true);
    m_contentView->setFrameShape(QFrame::NoFrame);
    m_contentView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_contentView->document()->setDocumentMargin(0);
    m_contentView->viewport()->setAutoFillBackground(false);
    QFont shown = ui::systemFont(12);
    shown.setFamilies({shown.family(), ui::kFallbackFamily});
    m_contentView->setFont(shown);
    QPalette p = m_contentView->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, ui::white(0.6));
    m_contentView->setPalette(p);
    m_scrollView->setWidget(m_contentView);
    m_scrollView->show();
    layoutContent();
}

void VLDescView::setDesc(const QString& desc)
{
    m_contentView->setPlainText(desc);
    const QFontMetricsF metrics(measureFont());
    const QRectF bounds =
        metrics.boundingRect(QRectF(0, 0, kMeasureWidth, 1e6), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, desc);
    // Empty text gives zero height without relying on what the metrics return.
    m_descHeight = desc.isEmpty() ? 0 : bounds.height();
    layoutContent();
}

void VLDescView::resizeEvent(QResizeEvent* event)
{
    ui::LayerView::resizeEvent(event);
    layoutContent();
}

void VLDescView::layoutContent()
{
    // Called from the constructor and on every resize; the guard covers the scroll view being
    // gone.
    if (!m_scrollView)
        return;
    // The inset applies only on the left and top: a 200 by 104 box gives a scroll area at (8, 8)
    // of 192 by 96, and the text is then 189 wide.
    m_scrollView->setGeometry(kInset, kInset, std::max(0, width() - kInset), std::max(0, height() - kInset));
    const int textWidth = std::max(0, m_scrollView->width() - kTextRightInset);
    m_contentView->resize(textWidth, int(std::ceil(m_descHeight)));
}
