#pragma once

#include <QMargins>
#include <QMessageBox>

class QShowEvent;
class QWidget;

// The discovery report is centred on the screen the window is on, not over the window as Qt
// centres a box that has a parent. Its size is known once it is shown.
class TReportBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QMargins FrameOf(const QWidget& window);
};
