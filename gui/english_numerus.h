// Qt's numerus texts ("%n release(s)") read as English without a
// translation file: "1 release", "3 releases". A real translation, installed
// after it, takes precedence; the source texts stay Qt's usual form for it.
#pragma once

#include <QTranslator>

namespace kavel::gui {

class english_numerus : public QTranslator {
   public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *source_text,
                      const char *disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Installs one english_numerus for the application's lifetime.
void install_english_numerus();

}  // namespace kavel::gui
