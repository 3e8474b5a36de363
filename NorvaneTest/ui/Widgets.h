// The widgets behind the dialog layer's windows: how a template control becomes a Qt widget,
// how its signals become the dialog's messages, the tab strip, and the caption bar of a
// pop-up dialog with its OK button and close box.
#pragma once

#include <QWidget>

#include "Template.h"
#include "Units.h"

class CWnd;
class QButtonGroup;
class QLabel;
class QTabBar;
class QToolButton;

namespace ui {

// Builds the widget of one template control inside parent. Consecutive radio buttons share
// an exclusive group until a control with WS_GROUP or any other kind of control; *radioGroup
// carries the open group from one control to the next.
QWidget* CreateControlWidget(const ControlTemplate& t, QWidget* parent, const BaseUnits& units,
                             QButtonGroup** radioGroup);

// Routes the widget's user actions to owner as messages: WM_COMMAND with BN_CLICKED or
// CBN_SELCHANGE, WM_HSCROLL from trackbars, WM_NOTIFY with TCN_SELCHANGE or NM_DBLCLK.
// Changes made by the program itself are not reported, as on the unit.
void ConnectNotifications(QWidget* widget, Kind kind, CWnd* owner);

// The inside of a group box's frame, in its parent's coordinates: below the top line (half a
// font height down) and inside the two-pixel etched lines.
QRect GroupBoxInside(const QWidget* box);

// Trackbars are drawn to the edges of their rectangles; one whose template rectangle reaches a
// group box's frame is narrowed to the inside of that frame, so the frame stays whole.
void FitTrackbarsInGroupBoxes(QWidget* client);

// The kind a widget was built as.
Kind KindOf(const QWidget* widget);

// A tab strip: a row of tabs that scrolls sideways when the captions do not fit, over a
// framed panel on which the pages lie.
class TabStripWidget : public QWidget {
public:
    explicit TabStripWidget(QWidget* parent);
    QTabBar* bar() const { return bar_; }
    int rowHeight() const;
    void relayout();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QTabBar* bar_;
};

// The caption bar of a pop-up dialog: its title, the OK button (WS_EX_CAPTIONOKBTN) and the
// close box (WS_SYSMENU). OK sends IDOK to the dialog, the close box IDCANCEL. Dragging it
// moves the window.
class CaptionBar : public QWidget {
public:
    CaptionBar(QWidget* frame, CWnd* owner, bool okButton, bool closeBox);
    void setOkButton(bool shown);
    QToolButton* okButton() const { return ok_; }
    QToolButton* closeBox() const { return close_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QLabel* title_;
    QToolButton* ok_;
    QToolButton* close_;
};

}  // namespace ui
