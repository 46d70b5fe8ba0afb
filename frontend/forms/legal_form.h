#pragma once
// TLegalForm: the legal notices of the program in a read-only text box. ShowLegalNotices creates it, runs it
// modally and frees it. GUI thread only.

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TLegalForm : public QDialog {
public:
    explicit TLegalForm(QWidget* parent = nullptr);

    QPlainTextEdit* MemoLegalNotices;
    QPushButton* btnOK;

protected:
    void showEvent(QShowEvent* event) override;
};

void ShowLegalNotices();
