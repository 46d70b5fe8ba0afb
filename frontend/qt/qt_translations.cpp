#include "frontend/qt/qt_translations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "foundation/logger.h"

namespace {

// The translator installed in the application, if any.
std::unique_ptr<QTranslator> installed;

// "pt_br" -> "pt_BR", as Qt names its locales.
QString qtLocaleName(const std::string& locale) {
    QString name = QString::fromStdString(locale);
    const qsizetype bar = name.indexOf(QLatin1Char('_'));
    if (bar < 0) return name.toLower();
    return name.left(bar).toLower() + QLatin1Char('_') + name.mid(bar + 1).toUpper();
}

}  // namespace

std::string QtTranslationsFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
}

bool LoadQtTranslations(const std::string& locale) {
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    // "qtbase" holds the texts of the widgets and dialogs; Qt's own English needs none.
    if (!translator->load(QLocale(qtLocaleName(locale)), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QString::fromStdString(QtTranslationsFolder())) ||
        translator->isEmpty()) {
        GlobalLogf(LL_INFO, "LoadQtTranslations: no Qt translations for %s in %s", {locale, QtTranslationsFolder()});
        return false;
    }
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    GlobalLogf(LL_INFO, "LoadQtTranslations: %s", {translator->filePath().toStdString()});
    installed = std::move(translator);
    return true;
}
