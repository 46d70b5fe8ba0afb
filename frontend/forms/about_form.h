#pragma once
// TAboutForm: the about box (program icon, name, version, description, copyright) with a button that opens
// the legal notices. Its texts are filled each time it is shown, before it takes its size, so that they fit.
// ShowAboutBox creates it, runs it modally and frees it. GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutForm : public QDialog {
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* imgAppIcon;
    QLabel* lblName;
    QLabel* lblDescription;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCopyrightText;
    QPushButton* btnOK;
    QPushButton* ButtonLegalNotices;

    void setVisible(bool visible) override;

private:
    void FormShow();
};

void ShowAboutBox();
