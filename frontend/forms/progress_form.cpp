#include "frontend/forms/progress_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/logger.h"

TProgressForm* ProgressForm = nullptr;

TProgressForm::TProgressForm(QWidget* parent) : QDialog(parent) {
    GlobalLog(LL_INFO, "TProgressForm.Create");
    setObjectName("ProgressForm");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setFixedWidth(583);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setAlignment(Qt::AlignCenter);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setFixedWidth(448);
    QFont title = Label1->font();
    title.setPointSizeF(title.pointSizeF() * 1.3);
    Label1->setFont(title);
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    Label2->setWordWrap(true);
    Label2->setFixedWidth(448);
    LabelProgress = new QLabel(this);
    LabelProgress->setObjectName("LabelProgress");
    LabelProgress->setAlignment(Qt::AlignCenter);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setFixedWidth(360);
    ProgressBar1->setTextVisible(false);
    Label3 = new QLabel(this);
    Label3->setObjectName("Label3");
    Label3->setAlignment(Qt::AlignCenter);
    BitBtnCancel = new QPushButton(this);
    BitBtnCancel->setObjectName("BitBtnCancel");
    BitBtnCancel->setFixedSize(200, 50);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Image1, 0, Qt::AlignHCenter);
    layout->addWidget(Label1, 0, Qt::AlignHCenter);
    layout->addWidget(Label2, 0, Qt::AlignHCenter);
    layout->addWidget(LabelProgress, 0, Qt::AlignHCenter);
    layout->addWidget(ProgressBar1, 0, Qt::AlignHCenter);
    layout->addWidget(Label3, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(BitBtnCancel, 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    GlobalLog(LL_INFO, "TProgressForm.Create done");
}
