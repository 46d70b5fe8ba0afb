/*
 * Builds a read-only text window: a non-wrapping text box above an OK button pushed to the right,
 * which is the default button and accepts the dialog. The text comes in through setText; each time
 * the window is shown, OK's caption is translated anew and the window is centred on its opener. A
 * fixed-pitch font helper comes with it.
 */
#include "frontend/forms/memo_form.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/logger.h"

TMemoForm::TMemoForm(QWidget* parent) : QDialog(parent) {
    setObjectName("MemoForm");
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::ClickFocus);  // not reached with Tab
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    layout->addLayout(buttons);
    resize(520, 260);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TMemoForm::setText(const std::string& text) { Memo1->setPlainText(QString::fromStdString(text)); }

void TMemoForm::showEvent(QShowEvent* event) {
    GlobalLog(LL_INFO, "TMemoForm.FormShow");
    // Translated at each show rather than once in the constructor, so a language chosen after
    // creation appears too.
    btnOK->setText(QString::fromStdString(translate("gui_OK")));
    if (QWidget* opener = parentWidget()) move(opener->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

QFont CourierNewFont() {
    QFont font("Courier New");
    // The style hint and fixed pitch steer font matching towards a fixed-width family.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}
