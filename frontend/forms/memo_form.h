#pragma once
// TMemoForm: a read-only text in a window of its own, centred on its opener, closed with OK; the opener sets
// the caption and the text before showing it modally (an item's properties). GUI thread only.

#include <string>

#include <QDialog>
#include <QFont>

class QPlainTextEdit;
class QPushButton;

class TMemoForm : public QDialog {
public:
    explicit TMemoForm(QWidget* parent = nullptr);

    void setText(const std::string& text);

    QPlainTextEdit* Memo1;
    QPushButton* btnOK;

protected:
    void showEvent(QShowEvent* event) override;
};

// "Courier New", or the system's fixed-width font where that one is missing.
QFont CourierNewFont();
