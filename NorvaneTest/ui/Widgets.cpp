#include "Widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include "Wnd.h"

namespace ui {

namespace {

const char* const kKindProperty = "nvKind";

// Reports double clicks anywhere in a list view's rows area, also below the last row, as
// NM_DBLCLK with the row under the pointer (-1 for none).
class ListDoubleClickFilter : public QObject {
public:
    ListDoubleClickFilter(QTableWidget* table, CWnd* owner) : QObject(table), table_(table), owner_(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            auto* me = static_cast<QMouseEvent*>(event);
            NMITEMACTIVATE nm;
            nm.hdr.hwndFrom = CWnd::FromHandle(table_);
            nm.hdr.idFrom = static_cast<uintptr_t>(ControlId(table_));
            nm.hdr.code = NM_DBLCLK;
            nm.iItem = table_->rowAt(me->position().toPoint().y());
            nm.iSubItem = nm.iItem >= 0 ? table_->columnAt(me->position().toPoint().x()) : 0;
            owner_->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableWidget* table_;
    CWnd* owner_;
};

// The unit has no wheel: a closed list changes only on the user's choice (a click into its
// dropped list, or the keys while it has the focus). A wheel turned over a closed list goes
// nowhere, focused or not, so scrolling past a page never changes the unit; a dropped list
// scrolls under the wheel in its own window. A trackbar takes the wheel only while it has the
// focus, as the system's trackbars do.
class WheelFilter : public QObject {
public:
    enum class Takes { Never, WithFocus };
    WheelFilter(QWidget* control, Takes takes) : QObject(control), control_(control), takes_(takes) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == control_ && event->type() == QEvent::Wheel &&
            (takes_ == Takes::Never || !control_->hasFocus())) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* control_;
    Takes takes_;
};

// A dropped list drops below its box and shows the rows the template's height holds, scrolling
// for the rest, as on the unit; the style's own popup would lay every row over the box.
class DropListStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_ComboBox_Popup) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    // One for all lists, owned by the application.
    static DropListStyle* instance() {
        static QPointer<DropListStyle> style;
        if (!style) {
            style = new DropListStyle;
            style->setParent(QCoreApplication::instance());
        }
        return style;
    }
};

// A group box as the templates expect it: an etched frame whose top line runs half a font
// height below the rectangle's top, with the caption on that line. (Fusion's own box puts the
// caption above the frame, which would start the frame where the templates put controls.)
class GroupBoxWidget : public QGroupBox {
public:
    GroupBoxWidget(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFontMetrics fm(font());
        QRect frame = rect().adjusted(0, fm.height() / 2, -1, -1);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(frame.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(frame.adjusted(1, 1, 0, 0));
        if (title().isEmpty()) return;
        int pad = 2;
        QRect text(fm.averageCharWidth() - pad, 0, fm.horizontalAdvance(title()) + 2 * pad, fm.height());
        p.fillRect(text, palette().window());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(text, Qt::AlignCenter, title());
    }
};

// A tree view as the unit draws it with TVS_HASLINES and TVS_HASBUTTONS: dotted lines join each
// item to its parent and its siblings, and an item with children has a small box with "+" or
// "−" where its line meets it.
class TreeWidget : public QTreeWidget {
public:
    TreeWidget(QWidget* parent, bool lines, bool buttons) : QTreeWidget(parent), lines_(lines), buttons_(buttons) {}

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override {
        if (!lines_) {
            QTreeWidget::drawBranches(painter, rect, index);
            return;
        }
        const int indent = indentation();
        if (indent <= 0 || rect.width() < indent) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPen dots(palette().color(QPalette::Dark), 1, Qt::DotLine);
        painter->setPen(dots);
        const int midY = rect.top() + rect.height() / 2;
        // The item's own column is the rightmost of the branch area; its ancestors' lie left
        // of it, one per level.
        int column = rect.right() + 1 - indent;
        auto hasNextSibling = [](const QModelIndex& i) { return i.sibling(i.row() + 1, 0).isValid(); };
        const int midX = column + indent / 2;
        painter->drawLine(midX, rect.top(), midX, hasNextSibling(index) ? rect.bottom() : midY);
        painter->drawLine(midX, midY, column + indent - 2, midY);
        QModelIndex up = index.parent();
        for (int x = column - indent; up.isValid() && x >= rect.left(); x -= indent, up = up.parent())
            if (hasNextSibling(up)) painter->drawLine(x + indent / 2, rect.top(), x + indent / 2, rect.bottom());
        if (buttons_ && model()->hasChildren(index)) {
            QRect box(midX - 4, midY - 4, 8, 8);
            painter->setPen(QPen(palette().color(QPalette::Dark), 1));
            painter->fillRect(box, palette().base());
            painter->drawRect(box);
            painter->setPen(palette().color(QPalette::Text));
            painter->drawLine(box.left() + 2, midY, box.right() - 2, midY);
            if (!isExpanded(index)) painter->drawLine(midX, box.top() + 2, midX, box.bottom() - 2);
        }
        painter->restore();
    }

private:
    bool lines_;
    bool buttons_;
};

QWidget* Make(const ControlTemplate& t, QWidget* parent, const QRect& rect, QButtonGroup** radioGroup) {
    QString text = QString::fromUtf8(t.text ? t.text : "");
    bool radio = t.kind == Kind::RadioButton;
    if (!radio || (t.style & WS_GROUP)) *radioGroup = nullptr;
    switch (t.kind) {
        case Kind::Label: {
            auto* w = new QLabel(text, parent);
            w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w->setWordWrap(true);  // static text wraps at word breaks inside its rectangle
            w->setGeometry(rect);
            return w;
        }
        case Kind::GroupBox: {
            auto* w = new GroupBoxWidget(text, parent);
            w->setGeometry(rect);
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
            return w;
        }
        case Kind::PushButton: {
            auto* w = new QPushButton(text, parent);
            w->setAutoDefault(false);
            w->setGeometry(rect);
            return w;
        }
        case Kind::CheckBox: {
            auto* w = new QCheckBox(text, parent);
            w->setGeometry(rect);
            return w;
        }
        case Kind::RadioButton: {
            auto* w = new QRadioButton(text, parent);
            w->setGeometry(rect);
            if (!*radioGroup) {
                *radioGroup = new QButtonGroup(parent);
                (*radioGroup)->setExclusive(true);
            }
            (*radioGroup)->addButton(w);
            return w;
        }
        case Kind::DropList: {
            auto* w = new QComboBox(parent);
            w->setEditable(false);
            w->installEventFilter(new WheelFilter(w, WheelFilter::Takes::Never));
            w->setStyle(DropListStyle::instance());
            // The template's height holds the closed box and its dropped list. The closed box is as
            // high as the style makes it for the font; measured once per font.
            static QHash<QString, int> closedHeights;
            QString key = parent->font().key();
            if (!closedHeights.contains(key)) closedHeights.insert(key, w->sizeHint().height());
            int closed = std::min(closedHeights.value(key), rect.height());
            int item = QFontMetrics(parent->font()).height() + 2;
            w->setMaxVisibleItems(std::max(1, (rect.height() - closed) / std::max(1, item)));
            w->setGeometry(rect.x(), rect.y(), rect.width(), closed);
            return w;
        }
        case Kind::Trackbar: {
            auto* w = new QSlider(Qt::Horizontal, parent);
            w->installEventFilter(new WheelFilter(w, WheelFilter::Takes::WithFocus));
            if (t.style & TBS_BOTH)
                w->setTickPosition(QSlider::TicksBothSides);
            else
                w->setTickPosition(QSlider::TicksBelow);
            if (t.style & TBS_AUTOTICKS) w->setTickInterval(1);
            w->setSingleStep(1);
            w->setPageStep(1);
            w->setGeometry(rect);
            return w;
        }
        case Kind::Edit: {
            auto* w = new QLineEdit(text, parent);
            w->setFrame((t.style & WS_BORDER) != 0);
            w->setGeometry(rect);
            return w;
        }
        case Kind::ListView: {
            auto* w = new QTableWidget(parent);
            w->setColumnCount(0);
            w->verticalHeader()->hide();
            w->verticalHeader()->setDefaultSectionSize(QFontMetrics(parent->font()).height() + 4);
            w->horizontalHeader()->setStretchLastSection(false);
            w->horizontalHeader()->setHighlightSections(false);
            w->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            w->setEditTriggers(QAbstractItemView::NoEditTriggers);
            w->setSelectionMode(QAbstractItemView::SingleSelection);
            w->setSelectionBehavior(QAbstractItemView::SelectItems);
            w->setShowGrid(false);
            w->setWordWrap(false);
            // Tab moves on to the next control, as from any list view; the arrows move in it.
            w->setTabKeyNavigation(false);
            w->setFrameShape((t.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
            w->setGeometry(rect);
            return w;
        }
        case Kind::TreeView: {
            auto* w = new TreeWidget(parent, (t.style & TVS_HASLINES) != 0, (t.style & TVS_HASBUTTONS) != 0);
            w->setColumnCount(1);
            w->setHeaderHidden(true);
            w->setRootIsDecorated((t.style & TVS_LINESATROOT) != 0);
            w->setItemsExpandable(true);
            w->setDragEnabled(false);
            w->setFrameShape((t.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
            if (t.style & TVS_NOHSCROLL) {
                w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            } else {
                // Lines keep their whole text: the one column is as wide as the widest line
                // shown, and a line wider than the view scrolls sideways.
                w->setTextElideMode(Qt::ElideNone);
                w->header()->setStretchLastSection(false);
                w->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
                w->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
                w->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
            }
            w->setGeometry(rect);
            return w;
        }
        case Kind::TabStrip: {
            auto* w = new TabStripWidget(parent);
            w->setGeometry(rect);
            return w;
        }
    }
    return nullptr;
}

}  // namespace

QWidget* CreateControlWidget(const ControlTemplate& t, QWidget* parent, const BaseUnits& units,
                             QButtonGroup** radioGroup) {
    QRect rect = MapDialogRect(units, t.x, t.y, t.cx, t.cy);
    QWidget* w = Make(t, parent, rect, radioGroup);
    if (!w) return nullptr;
    w->setProperty(kKindProperty, static_cast<int>(t.kind));
    SetControlId(w, t.id);
    if (t.id != IDC_STATIC) w->setObjectName(QStringLiteral("ctl%1").arg(t.id));
    if (t.kind != Kind::Label && t.kind != Kind::GroupBox)
        w->setFocusPolicy((t.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    if (t.style & WS_DISABLED) w->setEnabled(false);
    // Group boxes lie behind the controls they surround.
    if (t.kind == Kind::GroupBox) w->lower();
    return w;
}

QRect GroupBoxInside(const QWidget* box) {
    int half = QFontMetrics(box->font()).height() / 2;
    return box->geometry().adjusted(2, half + 2, -2, -2);
}

void FitTrackbarsInGroupBoxes(QWidget* client) {
    QList<QWidget*> controls = client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* bar : controls) {
        if (KindOf(bar) != Kind::Trackbar) continue;
        for (QWidget* box : controls) {
            if (KindOf(box) != Kind::GroupBox || !box->geometry().contains(bar->geometry().center())) continue;
            bar->setGeometry(bar->geometry().intersected(GroupBoxInside(box)));
        }
    }
}

Kind KindOf(const QWidget* widget) {
    return static_cast<Kind>(widget->property(kKindProperty).toInt());
}

void ConnectNotifications(QWidget* widget, Kind kind, CWnd* owner) {
    widget->setProperty(kKindProperty, static_cast<int>(kind));
    int id = ControlId(widget);
    auto command = [owner, widget, id](UINT code) {
        owner->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), code),
                           reinterpret_cast<LPARAM>(CWnd::FromHandle(widget)));
    };
    switch (kind) {
        case Kind::PushButton:
        case Kind::CheckBox:
        case Kind::RadioButton:
            // Check boxes and radio buttons have moved their mark when the click arrives.
            QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget,
                             [command] { command(BN_CLICKED); });
            break;
        case Kind::DropList:
            // activated: a choice of the user's, never a selection the program made.
            QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, widget,
                             [command] { command(CBN_SELCHANGE); });
            break;
        case Kind::Trackbar: {
            auto* slider = static_cast<QSlider*>(widget);
            auto scroll = [owner, slider](UINT code) {
                owner->SendMessage(WM_HSCROLL, MAKEWPARAM(code, static_cast<unsigned>(slider->value())),
                                   reinterpret_cast<LPARAM>(CWnd::FromHandle(slider)));
            };
            // Every step while dragging, every key or page step, then the end of a drag.
            QObject::connect(slider, &QSlider::valueChanged, slider, [slider, scroll] {
                scroll(slider->isSliderDown() ? TB_THUMBTRACK : TB_THUMBPOSITION);
            });
            QObject::connect(slider, &QSlider::sliderReleased, slider, [scroll] { scroll(TB_ENDTRACK); });
            break;
        }
        case Kind::TabStrip: {
            auto* strip = static_cast<TabStripWidget*>(widget);
            QObject::connect(strip->bar(), &QTabBar::currentChanged, strip, [owner, strip, id] {
                NMHDR hdr;
                hdr.hwndFrom = CWnd::FromHandle(strip);
                hdr.idFrom = static_cast<uintptr_t>(id);
                hdr.code = TCN_SELCHANGE;
                owner->SendMessage(WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
            });
            break;
        }
        case Kind::ListView: {
            auto* table = static_cast<QTableWidget*>(widget);
            table->viewport()->installEventFilter(new ListDoubleClickFilter(table, owner));
            break;
        }
        default:
            break;
    }
}

// ---- Tab strip ---------------------------------------------------------------------------

TabStripWidget::TabStripWidget(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
    bar_->setUsesScrollButtons(true);
    bar_->setExpanding(false);
    bar_->setElideMode(Qt::ElideNone);
    bar_->setDrawBase(false);
    bar_->setFocusPolicy(Qt::StrongFocus);
    // The strip's scroll arrows are worked with the mouse (the strip itself scrolls with the
    // arrow keys): they never take the focus, greyed or not.
    for (QToolButton* arrow : bar_->findChildren<QToolButton*>()) arrow->setFocusPolicy(Qt::NoFocus);
    relayout();
}

int TabStripWidget::rowHeight() const {
    if (bar_->count() > 0) return bar_->sizeHint().height();
    // Before the first tab: the height a tab of this font would have.
    QTabBar probe;
    probe.setFont(bar_->font());
    probe.addTab(QStringLiteral("X"));
    return probe.sizeHint().height();
}

void TabStripWidget::relayout() {
    bar_->setGeometry(0, 0, width(), rowHeight());
    update();
}

void TabStripWidget::resizeEvent(QResizeEvent*) { relayout(); }

void TabStripWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionTabWidgetFrame opt;
    opt.initFrom(this);
    int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    int top = rowHeight() - overlap;
    opt.rect = QRect(0, top, width(), height() - top);
    opt.shape = QTabBar::RoundedNorth;
    opt.tabBarSize = bar_->size();
    opt.tabBarRect = bar_->geometry();
    if (bar_->currentIndex() >= 0) opt.selectedTabRect = bar_->tabRect(bar_->currentIndex());
    opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
}

// ---- Caption bar ------------------------------------------------------------------------

CaptionBar::CaptionBar(QWidget* frame, CWnd* owner, bool okButton, bool closeBox)
    : QWidget(frame), title_(new QLabel(this)), ok_(new QToolButton(this)), close_(new QToolButton(this)) {
    setObjectName(QStringLiteral("captionBar"));
    QFont bold = font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setText(frame->windowTitle());
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    title_->setPalette(pal);
    QObject::connect(frame, &QWidget::windowTitleChanged, title_, &QLabel::setText);

    int h = QFontMetrics(bold).height() + 8;
    setFixedHeight(h);
    ok_->setObjectName(QStringLiteral("captionOk"));
    ok_->setText(QStringLiteral("OK"));
    ok_->setFont(bold);
    ok_->setFixedHeight(h - 4);
    ok_->setFocusPolicy(Qt::NoFocus);
    close_->setObjectName(QStringLiteral("captionClose"));
    close_->setText(QStringLiteral("\u00D7"));
    close_->setFont(bold);
    close_->setFixedSize(h - 4, h - 4);
    close_->setFocusPolicy(Qt::NoFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 2, 2);
    row->setSpacing(2);
    row->addWidget(title_, 1);
    row->addWidget(ok_);
    row->addWidget(close_);
    ok_->setVisible(okButton);
    close_->setVisible(closeBox);

    QObject::connect(ok_, &QToolButton::clicked, this, [owner] { owner->SendMessage(WM_COMMAND, IDOK, 0); });
    QObject::connect(close_, &QToolButton::clicked, this, [owner] { owner->SendMessage(WM_COMMAND, IDCANCEL, 0); });
}

void CaptionBar::setOkButton(bool shown) { ok_->setVisible(shown); }

void CaptionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(0x10, 0x24, 0x6A));
    g.setColorAt(1, QColor(0x3A, 0x6E, 0xC8));
    p.fillRect(rect(), g);
}

void CaptionBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
}

}  // namespace ui
