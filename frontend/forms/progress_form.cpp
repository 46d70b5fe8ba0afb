#include "frontend/forms/progress_form.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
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
// or wait for a card that is waking up): the estimate waits until its steps span that long.
constexpr int64_t kEstimateAfterMs = 1000;
// The pace of the pass is measured over its last steps: those of about this time before now (a pass of hours has no
// one pace: a card that was failing for minutes, or areas that read slower than the rest).
constexpr int64_t kRecentMs = 10000;
// A step whose pace differs from the pace measured before it by more than this factor (either way) starts the
// measure again from the step before it. So the pace shown is always within this factor of the last step's.
constexpr double kPaceChange = 2.0;
// No step for this many times the median interval between the measured steps, and no less than kMinStallMs: the
// pass stalls (a read that waits without failing, a card that stopped answering).
constexpr int64_t kStallFactor = 3;
constexpr int64_t kMinStallMs = 3000;
// How often the shown estimate is brought up to date between progress events.
constexpr int kEstimateTickMs = 500;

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
    estimateTimer_ = new QTimer(this);
    estimateTimer_->setInterval(kEstimateTickMs);
    connect(estimateTimer_, &QTimer::timeout, this, &TProgressForm::refreshEstimate);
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
    leadText.clear();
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

void TProgressForm::SetLeadLine(const std::string& text) {
    leadText = text;
    shownLead_ = text;
    showStatusLine();
}

void TProgressForm::SetUnreadableAreaNote(bool passing) {
    if (passing == unreadableAreaNote) return;
    unreadableAreaNote = passing;
    showStatusLine();
    // The time the reads spend on the area is no pace of reading: meanwhile the estimate waits, and its measure starts
    // again behind the area (notePercent).
    if (!passing) return;
    startMeasureAgain(MonotonicMillis(), std::max(passHighest_, 0.0));
    if (ProgressBar1->maximum() != 0) Label3->setText(qs(translate("progressfrm_estimating")));
}

void TProgressForm::showStatusLine() {
    std::string text;
    for (const std::string& line :
         {shownLead_, shownStatus_, unreadableAreaNote ? translate("progressfrm_unreadablearea") : std::string()})
        if (!line.empty()) text += (text.empty() ? "" : "\n") + line;
    Label2->setText(qs(text));
    fitHeight();
}

void TProgressForm::fitHeight() {
    // A status line of several lines (a lead line above it, the unreadable-area note below it) makes the window as high
    // as its texts need; each showing starts at the designed height.
    QLayout* texts = layout();
    texts->activate();
    const int needed = texts->hasHeightForWidth() ? texts->totalHeightForWidth(width()) : texts->totalSizeHint().height();
    if (needed > height()) resize(width(), needed);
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
    steps_.assign(1, {MonotonicMillis(), 0.0});
    measuredPace_ = 0;
    paceBefore_ = 0;
}

void TProgressForm::startMeasureAgain(int64_t now, double percent) {
    steps_.assign(1, {now, percent});
    // The pace measured before the disturbance, unless one before it is still awaited.
    if (paceBefore_ == 0) paceBefore_ = measuredPace_;
}

double TProgressForm::measuredPace() const {
    if (steps_.size() < 3 || steps_.back().ms - steps_.front().ms < kEstimateAfterMs) return 0;
    return (steps_.back().percent - steps_.front().percent) /
           static_cast<double>(steps_.back().ms - steps_.front().ms);
}

void TProgressForm::notePercent(int64_t now, double percent) {
    // While the reads pass an unreadable area the wait is no pace of reading: the last percentage alone is kept, as
    // of now. A clock that went back (none should) starts the measure again.
    if (steps_.empty() || unreadableAreaNote || now < steps_.back().ms) {
        startMeasureAgain(now, percent);
        return;
    }
    const Sample last = steps_.back();
    if (percent <= last.percent) {
        // No step. Until the pass first moves, the wait is no pace either: the base is the latest percentage.
        if (steps_.size() == 1) steps_.front() = {now, percent};
        return;
    }
    if (now == last.ms) {
        (steps_.size() == 1 ? steps_.front() : steps_.back()).percent = percent;
    } else if (steps_.size() > 1 && now - last.ms > stallAfterMs()) {
        // The first step behind a stall: the time the stall took is no pace; the measure starts here.
        startMeasureAgain(now, percent);
        return;
    } else {
        steps_.push_back({now, percent});
        // The step of about kRecentMs ago stays first: the latest one at least that old (two intervals stay at least).
        while (steps_.size() > 3 && steps_[1].ms <= now - kRecentMs) steps_.pop_front();
        if (steps_.size() >= 3) {
            const Sample& base = steps_.front();
            const double before = (last.percent - base.percent) / static_cast<double>(last.ms - base.ms);
            const double pace = (percent - last.percent) / static_cast<double>(now - last.ms);
            // The pace changed: what was measured before the last step says nothing of it.
            if (pace > before * kPaceChange || pace * kPaceChange < before)
                steps_.erase(steps_.begin(), steps_.end() - 2);
        }
    }
    const double pace = measuredPace();
    if (pace <= 0) return;
    // Behind a disturbance a pace well below the one measured before it is the reads' own (the single blocks that
    // come back for what an area left, the small reads that grow again behind it): it is taken for the medium's only
    // once it has been measured over the whole recent time.
    if (paceBefore_ > 0 && pace * kPaceChange < paceBefore_ && steps_.back().ms - steps_.front().ms < kRecentMs) return;
    paceBefore_ = 0;
    measuredPace_ = pace;
}

int64_t TProgressForm::stallAfterMs() const {
    std::vector<int64_t> intervals;
    for (size_t i = 1; i < steps_.size(); ++i) intervals.push_back(steps_[i].ms - steps_[i - 1].ms);
    if (intervals.empty()) return kMinStallMs;
    auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    return std::max(kStallFactor * *middle, kMinStallMs);
}

int64_t TProgressForm::remainingMs(int64_t now) const {
    if (unreadableAreaNote || paceBefore_ > 0) return -1;
    const double pace = measuredPace();
    const Sample& last = steps_.back();
    if (!(pace > 0) || now < last.ms || now - last.ms > stallAfterMs()) return -1;
    // Counted down from the last step at its pace.
    const double left = (100.0 - last.percent) / pace - static_cast<double>(now - last.ms);
    return left > 0 ? static_cast<int64_t>(std::llround(left)) : 0;
}

void TProgressForm::showEstimate(int64_t now) {
    const int64_t left = remainingMs(now);
    if (left < 0) {
        Label3->setText(qs(translate("progressfrm_estimating")));
        return;
    }
    const auto seconds = static_cast<float>(static_cast<double>(left) / 1000.0);
    Label3->setText(qs(translatef("progressfrm_estimatedtime", {remainingTimeText(seconds)})));
}

void TProgressForm::refreshEstimate() {
    // Nothing to estimate while the percentage is unknown.
    if (ProgressBar1->maximum() == 0) return;
    showEstimate(MonotonicMillis());
}

void TProgressForm::showPercent(double percent) {
    percent = std::max(std::clamp(percent, 0.0, 100.0), passHighest_);
    passHighest_ = percent;
    LabelProgress->setText(qs(Format("%.2f %%", {percent})));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(static_cast<int>(std::nearbyint(percent)));  // halves to even
    const int64_t now = MonotonicMillis();
    notePercent(now, percent);
    showEstimate(now);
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
    estimateTimer_->start();
    const std::string picture = animationName.empty() ? std::string() : ResolveImagePath(animationName);
    Image1->clear();
    Image1->setVisible(!picture.empty());
    if (!picture.empty()) LoadPNG4(Image1, animationName);
    Label1->setText(qs(titleText));
    shownStatus_ = statusText;
    shownLead_ = leadText;
    unreadableAreaNote = false;
    resize(kWidth, kHeight);
    showStatusLine();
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
    estimateTimer_->stop();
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
