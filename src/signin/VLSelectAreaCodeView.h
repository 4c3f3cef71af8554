#pragma once
// The calling-code picker a sign-in or account window lays over its form: the service's
// calling-code list grouped by the first letter of each entry's index, a search on the names,
// and a click that hands "+" and the calling code to the host. The host removes it. Main thread.
#include "core/model/NationPrefixInfo.h"
#include "ui/LayerView.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>

class CCNetTipView;
class QTableWidget;
class VLCustomTextField;

class VLSelectAreaCodeView : public ui::LayerView {
    Q_OBJECT
public:
    using Entry = std::shared_ptr<NationPrefixInfo>;

    // Builds the views and starts loading at once.
    explicit VLSelectAreaCodeView(QWidget* parent = nullptr);

    // Runs once per row click with that row's "+" and calling code.
    void setBtnClick(std::function<void(const QString&)> block) { m_btnClick = std::move(block); }
    void loadData();

    // {"name": "name (code)", "prefix": "+digits"} of a shown row; empty outside the list.
    QVariantMap showCodeStringIndex(int row) const;
    int numberOfRows() const;
    void setFirstPlaceholder(const QString& text);

    QWidget* firstView() const { return m_firstView; }
    VLCustomTextField* firstField() const { return m_firstField; }
    CCNetTipView* netTipView() const { return m_netTipView; }
    QTableWidget* tableView() const { return m_tableView; }
    const QMap<QString, QList<Entry>>& sortedNameDict() const { return m_sortedNameDict; }
    const QList<Entry>& sortedArray() const { return m_sortedArray; }
    bool isSearch() const { return m_isSearch; }

    // The group of an entry: the upper-cased first character of its index, "#" when it has none.
    static QString groupLetter(const NationPrefixInfo& entry);

    // The error placeholder's parts inside the picker: icon 150 by 90, 10 below its top, the text
    // and "重试" under it, all inside the picker however low it is.
    static void layoutNetTip(CCNetTipView* tip);

private:
    void loadView();
    void loaded(bool success, int status);
    void group(const QList<Entry>& list);
    void controlTextDidChange();
    void reloadData();
    void showList(bool shown);

    QWidget* m_firstView = nullptr;
    VLCustomTextField* m_firstField = nullptr;
    CCNetTipView* m_netTipView = nullptr;
    QTableWidget* m_tableView = nullptr;
    QMap<QString, QList<Entry>> m_sortedNameDict;
    QList<Entry> m_sortedArray;
    QList<Entry> m_results;
    bool m_isSearch = false;
    std::function<void(const QString&)> m_btnClick;
};

// A host's outside-click recogniser while its picker is open. Every press in root, whichever
// child takes it, goes to outside with its point in the picker's parent's coordinates, unless it
// lands on toggle (the form's calling-code box): that press is left to the toggle, whose click
// closes the picker, where the press would close it and the release open a new one.
class VLAreaCodeOutsideClick : public QObject {
public:
    VLAreaCodeOutsideClick(QWidget* root, QWidget* toggle, VLSelectAreaCodeView* picker,
                           std::function<void(const QPoint& inPickerParent)> outside);
    ~VLAreaCodeOutsideClick() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_root;
    QPointer<QWidget> m_toggle;
    QPointer<VLSelectAreaCodeView> m_picker;
    std::function<void(const QPoint&)> m_outside;
};
