/*
 * Builds the chooser's widgets and fills the list once, from the language object, at construction.
 * locales_ is kept in step with the combo box entries, so an entry's index is also the index of
 * its locale. Picking an entry calls setLocale on the language at once. OK only accepts the
 * dialog.
 */
#include "frontend/forms/language_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/exceptions.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "frontend/qt/pictures.h"

// Starts null; whatever creates the window sets it.
TLanguageForm* LanguageForm = nullptr;

TLanguageForm::TLanguageForm(QWidget* parent) : QDialog(parent) {
    setObjectName("LanguageForm");
    setWindowTitle("Language selection");
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Label1 = new QLabel("Choose your language:", this);
    Label1->setObjectName("Label1");
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(false);
    ComboBox1->setMinimumWidth(220);
    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);

    auto* right = new QVBoxLayout;
    right->addWidget(Label1);
    right->addWidget(ComboBox1);
    right->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    FormCreate();
    // activated is emitted only when the user picks an entry, so the setCurrentIndex call in
    // FormCreate loads no language.
    connect(ComboBox1, &QComboBox::activated, this, &TLanguageForm::ComboBox1Change);
    connect(Button1, &QPushButton::clicked, this, &TLanguageForm::Button1Click);
}

void TLanguageForm::FormCreate() {
    // An Exception from the icon or the language calls is logged; the list keeps the entries added
    // so far, and locales_ keeps its full copy.
    try {
        LoadPNG4(Image1, "ico_lang");
        TLanguage* language = GetLanguage();
        // Without a language object the list and locales_ stay empty.
        if (!language) return;
        locales_ = language->locales;
        const std::string current = TLanguage::getLanguageName(language->locale);
        for (const std::string& code : locales_) {
            const std::string name = TLanguage::getLanguageName(code);
            ComboBox1->addItem(QString::fromStdString(name));
            // The current entry is found by display name: if two locales share a name, the last
            // one is selected.
            if (name == current) ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
        }
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "TLanguageForm.FormCreate: Exception %s", {e.message()});
    }
}

void TLanguageForm::ComboBox1Change(int index) {
    GlobalLog(LL_INFO, "TLanguageForm.ComboBox1Change");
    TLanguage* language = GetLanguage();
    // An index outside locales_, such as -1, is ignored.
    if (language && index >= 0 && static_cast<size_t>(index) < locales_.size())
        language->setLocale(locales_[static_cast<size_t>(index)]);
}

void TLanguageForm::Button1Click() {
    GlobalLog(LL_INFO, "TLanguageForm.Button1Click");
    accept();
}
