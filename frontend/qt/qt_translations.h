#pragma once
// Qt's own texts (the buttons, labels and menus of its file dialogs and boxes) in the program's language: the
// translations that the system keeps for Qt (Debian: qt6-translations-l10n) for a locale of the language files
// ("de", "pt_br"). Where the system has none for it, Qt speaks English. GUI thread; needs the application.

#include <string>

// Loads Qt's translations for the locale in place of the ones loaded before; false when the system has none
// for it (then none is installed).
bool LoadQtTranslations(const std::string& locale);

// The folder where the system keeps Qt's translations.
std::string QtTranslationsFolder();
