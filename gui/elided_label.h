// One line of text that is cut with "…" where it does not fit, instead of
// widening the window: a long storage root, a long status message. The
// whole text is kept, and shown as the tooltip unless one is set.
#pragma once

#include <QString>
#include <QWidget>

namespace kavel::gui {

class elided_label : public QWidget {
    Q_OBJECT
   public:
    elided_label(Qt::TextElideMode mode, const char *name, QWidget *parent);

    void set_text(const QString &text);
    const QString &text() const { return text_; }
    // The text as painted at the present width.
    QString shown_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

   protected:
    void paintEvent(QPaintEvent *event) override;

   private:
    Qt::TextElideMode mode_;
    QString text_;
};

}  // namespace kavel::gui
