#pragma once
// An up-down spinner attached to an edit box: the arrows step the number shown in the edit box,
// and the position is always read back from that text.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace platform {

class UpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int increment READ increment WRITE setIncrement)
    Q_PROPERTY(int position READ position WRITE setPosition)

public:
    explicit UpDown(QWidget* parent = nullptr);

    void setAssociate(QLineEdit* edit);
    QLineEdit* associate() const { return edit_; }

    int minimum() const { return min_; }
    int maximum() const { return max_; }
    int increment() const { return step_; }
    void setMinimum(int value) { min_ = value; }
    void setMaximum(int value) { max_ = value; }
    void setIncrement(int value) { step_ = value; }

    // The number shown in the edit box brought into [minimum, maximum]; the last position set
    // when the text is not a number.
    int position() const;
    // Clamps, remembers and shows the value in the edit box.
    void setPosition(int value);

    void stepBy(int steps);

private:
    QLineEdit* edit_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int step_ = 1;
    mutable int position_ = 0;
};

} // namespace platform
