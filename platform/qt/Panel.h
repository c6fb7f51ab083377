#pragma once
// A flat panel with a background colour and an optional caption centred in it.

#include <QWidget>

namespace platform {

class Panel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor captionColor READ captionColor WRITE setCaptionColor)

public:
    explicit Panel(QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& text);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor captionColor() const { return captionColor_; }
    void setCaptionColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor color_;
    QColor captionColor_ = Qt::black;
};

} // namespace platform
