#pragma once
// TLanguageForm: the language chooser, asked at the first start and from the start screen's key 'l'. It
// lists the display names of the language files found in the language folder; choosing one loads that
// language at once. OK closes the window; the caller then stores the locale in the configuration. Its own
// texts are English and never translated. Created once at start-up; GUI thread only.

#include <string>
#include <vector>

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class TLanguageForm : public QDialog {
public:
    explicit TLanguageForm(QWidget* parent = nullptr);

    void ComboBox1Change(int index);
    void Button1Click();

    QLabel* Image1;
    QLabel* Label1;
    QComboBox* ComboBox1;
    QPushButton* Button1;

private:
    void FormCreate();
    std::vector<std::string> locales_;  // the locale of each entry
};

// The program's language window (null outside the program's run).
extern TLanguageForm* LanguageForm;
