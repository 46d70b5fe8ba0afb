/*
 * Builds the about box's labels and buttons once in the constructor and lays them out, leaving
 * their texts empty. The setVisible override fills them through FormShow whenever the dialog goes
 * from hidden to shown, so each showing reads the current language and configuration. ShowAboutBox
 * keeps the dialog on its stack, parented to whatever window is active.
 */
#include "frontend/forms/about_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/logger.h"
#include "frontend/config.h"
#include "frontend/forms/legal_form.h"
#include "frontend/version.h"

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A setting from the program's configuration; when GetConfig returns null, def is used as it
// stands (the name line then reads "Application Name").
std::string configText(const char* section, const char* key, const char* def) {
    const TConfig* config = GetConfig();
    return config ? config->read(section, key, def) : std::string(def);
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutForm");
    imgAppIcon = new QLabel(this);
    imgAppIcon->setObjectName("imgAppIcon");
    // FormShow asks the icon for a pixmap of exactly this 48 x 48 size.
    imgAppIcon->setFixedSize(48, 48);
    lblName = new QLabel(this);
    lblName->setObjectName("lblName");
    QFont bold = lblName->font();
    bold.setBold(true);
    // 1.3 times the label's own size: a 10 pt font becomes 13 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lblName->setFont(bold);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName("lblVersion");
    lblDescription = new QLabel(this);
    lblDescription->setObjectName("lblDescription");
    lblDescription->setWordWrap(true);
    lblCopyright = new QLabel(this);
    lblCopyright->setObjectName("lblCopyright");
    lblCopyrightText = new QLabel(this);
    lblCopyrightText->setObjectName("lblCopyrightText");
    lblCopyrightText->setWordWrap(true);
    btnOK = new QPushButton(this);
    btnOK->setObjectName("btnOK");
    // A placeholder: FormShow replaces it with the translated text.
    btnOK->setText("OK");
    btnOK->setDefault(true);
    ButtonLegalNotices = new QPushButton(this);
    ButtonLegalNotices->setObjectName("ButtonLegalNotices");

    auto* texts = new QVBoxLayout;
    for (QLabel* label : {lblName, lblVersion, lblDescription, lblCopyright, lblCopyrightText}) texts->addWidget(label);
    auto* top = new QHBoxLayout;
    top->addWidget(imgAppIcon, 0, Qt::AlignTop);
    top->addSpacing(12);
    // Stretch factor 1: the texts take all the width the icon and the 12 pixel gap leave.
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonLegalNotices);
    // The stretch keeps the legal notices button at the left edge and OK at the right.
    buttons->addStretch();
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // ShowLegalNotices runs its own modal loop; the about box stays open beneath it and goes on
    // when the notices close.
    connect(ButtonLegalNotices, &QPushButton::clicked, this, [] {
        GlobalLog(LL_INFO, "TAboutForm.ButtonLegalNoticesClick");
        ShowLegalNotices();
    });
}

// QDialog::show() and exec() both pass through setVisible(true), so this catches every way of
// showing the box; the isVisible check keeps a repeated setVisible(true) on a shown box from
// filling it again.
void TAboutForm::setVisible(bool visible) {
    // The texts are in place before the dialog takes its size from its layout, which happens on the way to
    // being shown (a show event would come too late: the word-wrapped texts would be cut until resized).
    if (visible && !isVisible()) FormShow();
    QDialog::setVisible(visible);
}

void TAboutForm::FormShow() {
    GlobalLog(LL_INFO, "TAboutForm.FormShow");
    const QIcon icon = QApplication::windowIcon();
    // A null window icon gives a null pixmap, and the label is then left blank.
    imgAppIcon->setPixmap(icon.pixmap(imgAppIcon->size()));
    setWindowTitle(qs(translate("about_title")));
    lblName->setText(qs(configText("appname", "long", "Application Name")));
    lblVersion->setText(qs(translatef("about_version", {GetVersionText(true)})));
    lblDescription->setText(qs(translate("about_info")));
    // The year comes from the "about" section's "year" key, and is empty when that key is missing.
    lblCopyright->setText(qs(translatef("about_copyright", {configText("about", "year", "")})));
    lblCopyrightText->setText(qs(translate("about_law")));
    ButtonLegalNotices->setText(qs(translate("about_legalnotices")));
    btnOK->setText(qs(translate("gui_OK")));
}

void ShowAboutBox() {
    // With no active window the parent is null and the box is a top-level window; exec blocks
    // until OK or close, and the box is freed on return.
    TAboutForm box(QApplication::activeWindow());
    box.exec();
}
