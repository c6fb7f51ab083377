#pragma once
// A picture on the window: drawn at its own size, or stretched to fill the control keeping its
// aspect and centred. Mouse presses, moves and releases are passed on as signals.

#include <QImage>
#include <QWidget>

namespace platform {

class ImageControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
    Q_PROPERTY(bool center READ center WRITE setCenter)
    Q_PROPERTY(int tag READ tag WRITE setTag)

public:
    explicit ImageControl(QWidget* parent = nullptr);

    const QImage& picture() const { return picture_; }
    void setPicture(const QImage& picture);
    bool stretch() const { return stretch_; }
    void setStretch(bool value);
    bool center() const { return center_; }
    void setCenter(bool value);
    int tag() const { return tag_; }
    void setTag(int value) { tag_ = value; }

signals:
    void mousePressed(QMouseEvent* event);
    void mouseMoved(QMouseEvent* event);
    void mouseReleased(QMouseEvent* event);
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage picture_;
    bool stretch_ = false;
    bool center_ = false;
    int tag_ = 0;
};

} // namespace platform
