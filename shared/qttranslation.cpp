/*
 * Keeps at most one Qt translator installed, held in a function-static pointer, and swaps it for
 * the translation of the requested language code.
 */
#include "qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace vok {

bool useQtTranslation(const std::string& code)
{
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    // The old translator is removed first, so a failed load leaves Qt's English rather than the
    // previous language.
    if (code.empty() || code == "en" || !QCoreApplication::instance())
        return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(code), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}

} // namespace vok
