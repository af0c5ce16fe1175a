#pragma once

#include <QColor>
#include <QWidget>

namespace kolmir {

// A reference indicator: a solid filled circle whose colour tells whether the
// axis has found its reference mark. It is lit in any colour but the white of
// an unlit lamp. Assistive tools read it as a static text named by its
// accessible name (given by whoever places it), described by its state.
class RefIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit RefIndicator(QWidget* parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& colour);
    bool isLit() const { return m_fill != QColor(Qt::white); }
    // The state as assistive tools read it.
    QString stateText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
};

} // namespace kolmir
