/*
 * Builds a read-only text box and an OK button with a fixed starting size. showEvent refills the
 * title, text and button from the current language on every showing. ShowLegalNotices keeps the
 * dialog on its stack, parented to the active window.
 */
#include "frontend/forms/legal_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/logger.h"

TLegalForm::TLegalForm(QWidget* parent) : QDialog(parent) {
    setObjectName("LegalForm");
    MemoLegalNotices = new QPlainTextEdit(this);
    MemoLegalNotices->setObjectName("MemoLegalNotices");
    MemoLegalNotices->setReadOnly(true);
    // The bar is always shown, even when the text fits.
    MemoLegalNotices->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MemoLegalNotices);
    layout->addLayout(buttons);
    resize(560, 420);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

// The texts are set before the base show handling, so they are in place when the dialog first
// paints.
void TLegalForm::showEvent(QShowEvent* event) {
    GlobalLog(LL_INFO, "TLegalForm.FormShow");
    setWindowTitle(QString::fromStdString(translate("about_legalnotices")));
    MemoLegalNotices->setPlainText(QString::fromStdString(translate("about_legalnoticestext")));
    btnOK->setText(QString::fromStdString(translate("gui_OK")));
    QDialog::showEvent(event);
}

void ShowLegalNotices() {
    TLegalForm form(QApplication::activeWindow());
    // exec blocks until OK or close; the form is freed on return.
    form.exec();
}
