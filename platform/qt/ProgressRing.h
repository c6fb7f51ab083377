#pragma once
// A circular progress indicator: a ring that fills clockwise with the value written in its middle.

#include <QWidget>

namespace platform {

class ProgressRing : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int value READ value WRITE setValue)

public:
    explicit ProgressRing(QWidget* parent = nullptr);

    int minValue() const { return min_; }
    int maxValue() const { return max_; }
    int value() const { return value_; }

    void setMinValue(int value);
    void setMaxValue(int value);
    // Clamped into [minValue, maxValue]; repaints only when the shown value changes.
    void setValue(int value);

    static constexpr int kLineWidth = 3;
    static constexpr int kFontHeight = 20;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int clamped(int value) const;

    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
};

} // namespace platform
