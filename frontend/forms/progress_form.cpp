#include "frontend/forms/progress_form.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include "foundation/format.h"
#include "foundation/language.h"
#include "foundation/logger.h"
#include "frontend/forms/main_form.h"
#include "frontend/qt/pictures.h"
#include "platform/clock.h"

TProgressForm* ProgressForm = nullptr;

namespace {

constexpr int kWidth = 583;
// The window as designed is 374 high; it is shortened by 106 pixels at creation.
constexpr int kHeight = 374 - 106;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The share of a pass read within a second says little of its pace (the first reads of a medium come from its start,
// or wait for a card that is waking up): the estimate waits until its reads have gone on that long.
constexpr int64_t kEstimateAfterMs = 1000;
// The pace of the pass is measured over its last reads: the percentages of about this time before now (a pass of
// hours has no one pace: a card that was failing for minutes, or areas that read slower than the rest).
constexpr int64_t kRecentMs = 10000;

// The results window when it is on the screen (the window the progress window belongs to during a run).
QWidget* visibleMainWindow() { return MainForm && MainForm->isVisible() ? MainForm : nullptr; }

// The remaining time of an operation in seconds, as the text of its unit: seconds below a minute, then minutes, hours
// and days.
std::string remainingTimeText(float remaining) {
    struct Unit {
        float below;
        float seconds;
        const char* key;
    };
    static const Unit units[] = {{60.0f, 1.0f, "progressfrm_seconds"},
                                 {3600.0f, 60.0f, "progressfrm_minutes"},
                                 {86400.0f, 3600.0f, "progressfrm_hours"}};
    for (const Unit& unit : units)
        if (remaining < unit.below) return translatef(unit.key, {static_cast<double>(remaining / unit.seconds)});
    return translatef("progressfrm_days", {static_cast<double>(remaining / 86400.0f)});
}

}  // namespace

TProgressForm::TProgressForm(QWidget* parent) : QDialog(parent) {
    GlobalLog(LL_INFO, "TProgressForm.Create");
    setObjectName("ProgressForm");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    setFixedWidth(kWidth);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setFixedWidth(kWidth - 448 - 40);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setFixedWidth(448);
    QFont title = Label1->font();
    title.setPointSizeF(title.pointSizeF() * 1.3);
    title.setBold(true);
    Label1->setFont(title);
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    Label2->setWordWrap(true);
    Label2->setFixedWidth(448);
    LabelProgress = new QLabel(this);
    LabelProgress->setObjectName("LabelProgress");
    LabelProgress->setAlignment(Qt::AlignCenter);
    LabelProgress->setFixedWidth(360);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setFixedWidth(360);
    ProgressBar1->setTextVisible(false);
    Label3 = new QLabel(this);
    Label3->setObjectName("Label3");
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setFixedWidth(360);
    BitBtnCancel = new QPushButton(this);
    BitBtnCancel->setObjectName("BitBtnCancel");
    BitBtnCancel->setFixedSize(200, 50);
    BitBtnCancel->setAutoDefault(false);

    // The picture on the left, the texts and the bar on the right, Cancel centred 30 pixels above the bottom.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    texts->addStretch();
    // The bar under the start of the texts, the percentage and the estimate centred on it.
    texts->addWidget(LabelProgress, 0, Qt::AlignLeft);
    texts->addWidget(ProgressBar1, 0, Qt::AlignLeft);
    texts->addWidget(Label3, 0, Qt::AlignLeft);
    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 30);
    layout->addLayout(top, 1);
    layout->addSpacing(8);
    layout->addWidget(BitBtnCancel, 0, Qt::AlignHCenter);

    connect(BitBtnCancel, &QPushButton::clicked, this, &TProgressForm::BitBtnCancelClick);
    FormCreate();
    reset();
    Label3->clear();  // no estimate before the first showing
    GlobalLog(LL_INFO, "TProgressForm.Create done");
}

void TProgressForm::FormCreate() {
    LoadPNG5(BitBtnCancel, "cancel");
    BitBtnCancel->setText(qs(translate("progressfrm_btncancel")));
    resize(kWidth, kHeight);
}

void TProgressForm::reset() {
    animationName.clear();
    titleText.clear();
    statusText.clear();
    unreadableAreaNote = false;
    cancelled = false;
    startPass();
    SetProgress(0);
    canClose = false;
    BitBtnCancel->setEnabled(true);
}

void TProgressForm::SetTitle(const std::string& text) {
    titleText = text;
    Label1->setText(qs(text));
}

void TProgressForm::SetStatusLine(const std::string& text) {
    statusText = text;
    shownStatus_ = text;
    showStatusLine();
}

void TProgressForm::SetUnreadableAreaNote(bool passing) {
    if (passing == unreadableAreaNote) return;
    unreadableAreaNote = passing;
    showStatusLine();
    // The time the reads spend on the area is no pace of reading: meanwhile the estimate waits (notePercent).
    if (passing && ProgressBar1->maximum() != 0) Label3->setText(qs(translate("progressfrm_estimating")));
}

void TProgressForm::showStatusLine() {
    if (!unreadableAreaNote) {
        Label2->setText(qs(shownStatus_));
        return;
    }
    const std::string note = translate("progressfrm_unreadablearea");
    Label2->setText(qs(shownStatus_.empty() ? note : shownStatus_ + "\n" + note));
}

void TProgressForm::SetProgress(double percent) {
    // A value from outside 0..100 would reach the bar's integer conversion: NaN is as good as no value.
    if (std::isnan(percent)) percent = -1;
    if (percent != -1) {
        showPercent(percent);
        return;
    }
    LabelProgress->clear();
    ProgressBar1->setRange(0, 0);  // a moving bar
    Label3->clear();
    startPass();
}

void TProgressForm::BeginPass() {
    startPass();
    showPercent(0);
}

void TProgressForm::startPass() {
    passHighest_ = -1;
    recent_.assign(1, {WallClock().utcMillis(), 0.0});
}

void TProgressForm::notePercent(int64_t now, double percent) {
    // Until the pass moves, and while the reads pass an unreadable area, the wait is no pace of reading: the last
    // percentage alone is kept, as of now. A clock set back starts the measure again.
    if (recent_.empty() || unreadableAreaNote || now < recent_.back().ms ||
        (recent_.size() == 1 && percent <= recent_.front().percent)) {
        recent_.assign(1, {now, percent});
        return;
    }
    if (recent_.size() > 1 && recent_.back().ms == now)
        recent_.back().percent = percent;
    else
        recent_.push_back({now, percent});
    // The percentage of about kRecentMs ago stays first: the latest one at least that old.
    while (recent_.size() > 2 && recent_[1].ms <= now - kRecentMs) recent_.pop_front();
}

void TProgressForm::showPercent(double percent) {
    percent = std::max(std::clamp(percent, 0.0, 100.0), passHighest_);
    passHighest_ = percent;
    LabelProgress->setText(qs(Format("%.2f %%", {percent})));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(static_cast<int>(std::nearbyint(percent)));  // halves to even

    // The remaining time at the pace of the last reads. While they pass an unreadable area, before they have read
    // anything, or within their first second, or when they moved nothing for a while: no figure (a whole-second clock
    // would say "0.00 seconds" through the pass's first second, and so would a pass that has read nothing).
    const int64_t now = WallClock().utcMillis();
    notePercent(now, percent);
    const Sample& from = recent_.front();
    const int64_t spanMs = now - from.ms;
    const double moved = percent - from.percent;
    if (unreadableAreaNote || !(moved > 0) || spanMs < kEstimateAfterMs) {
        Label3->setText(qs(translate("progressfrm_estimating")));
        return;
    }
    float remaining = static_cast<float>(static_cast<double>(spanMs) / 1000.0 * (100.0 - percent) / moved);
    if (!(remaining > 0.0f)) remaining = 0.0f;
    Label3->setText(qs(translatef("progressfrm_estimatedtime", {remainingTimeText(remaining)})));
}

void TProgressForm::Close() {
    canClose = true;
    GlobalLog(LL_INFO, "TProgressForm.Close");
    close();
}

void TProgressForm::BitBtnCancelClick() {
    GlobalLog(LL_INFO, "TProgressForm.BitBtnCancelClick");
    cancelled = true;
    canClose = true;
    BitBtnCancel->setEnabled(false);
    if (onCancel) onCancel();
}

void TProgressForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && BitBtnCancel->isEnabled() &&
        BitBtnCancel->isVisible()) {
        GlobalLog(LL_INFO, "TProgressForm: Escape presses Cancel");
        BitBtnCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TProgressForm::FormCloseQuery() {
    GlobalLogf(LL_INFO, "TProgressForm.FormCloseQuery - canclose=%d", {canClose ? 1 : 0});
    return canClose;
}

void TProgressForm::reject() {
    if (FormCloseQuery()) QDialog::reject();
}

void TProgressForm::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) DoShow();
    QDialog::showEvent(event);
}

void TProgressForm::DoShow() {
    GlobalLog(LL_INFO, "TProgressForm.DoShow");
    const std::string picture = animationName.empty() ? std::string() : ResolveImagePath(animationName);
    Image1->clear();
    Image1->setVisible(!picture.empty());
    if (!picture.empty()) LoadPNG4(Image1, animationName);
    Label1->setText(qs(titleText));
    shownStatus_ = statusText;
    Label2->setText(qs(statusText));
    reset();

    // Centred on the window it belongs to: the results window, else the window that was active (the start
    // screen), else the screen.
    QWidget* owner = visibleMainWindow();
    if (!owner) owner = QApplication::activeWindow();
    if (owner == this) owner = nullptr;
    QRect area = owner ? owner->frameGeometry()
                       : (screen() ? screen()->availableGeometry() : QRect(0, 0, kWidth, kHeight));
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TProgressForm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (event->spontaneous()) return;  // minimised: still showing, as far as the operation is concerned
    GlobalLog(LL_INFO, "TProgressForm.DoHide");
    reset();
}

bool TProgressForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QDialog::event(event);
}

void TProgressForm::FormActivate() {
    if (QWidget* main = visibleMainWindow()) move(pos().x(), main->pos().y() + 30);
}

void TProgressForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    QWidget* main = visibleMainWindow();
    if (!main) return;
    if (windowState() & Qt::WindowMinimized)
        main->setWindowState(main->windowState() | Qt::WindowMinimized);
    else if (main->windowState() & Qt::WindowMinimized)
        main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
}
