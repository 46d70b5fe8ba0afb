/*
 * Each listener operation fills a Call with its event name and arguments, hands it to record, and
 * then answers from the values the test configured. record stamps the call with the calling thread
 * and whether that is the main thread. It appends the call under the mutex and runs the hook only
 * after the lock is released, so a hook that throws or reads calls() back finds the call already
 * stored and no lock held. The question answers share that mutex with the recorded calls.
 */
#include "tests/support/recording_listener.h"

#include "platform/main_thread_dispatcher.h"

void RecordingListener::record(Call call) {
    // Taken here, on whatever thread invoked the operation, so every event carries it without the
    // operations repeating the check.
    call.onMainThread = MainThreadDispatcher().isMainThread();
    call.thread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    if (hook) hook(call);
}

bool RecordingListener::onProgress(double percent) {
    Call c;
    c.event = "onProgress";
    c.percent = percent;
    record(c);
    // progressAnswer is atomic, so a test may change it while another thread is reporting
    // progress.
    return progressAnswer.load();
}

void RecordingListener::onNotify(int32_t code, const std::string& text) {
    Call c;
    c.event = "onNotify";
    c.number = code;
    c.text = text;
    record(c);
}

void RecordingListener::onRecoveryThreadFinished(TRecoveryThread* thread) {
    Call c;
    c.event = "onRecoveryThreadFinished";
    c.object = thread;
    record(c);
}

void RecordingListener::onStatusLine(const std::string& text) {
    Call c;
    c.event = "onStatusLine";
    c.text = text;
    record(c);
}

int32_t RecordingListener::onQuestion(const std::string& text) {
    Call c;
    c.event = "onQuestion";
    c.text = text;
    record(c);
    // The lock is taken again only after record so the hook runs unlocked. Queued {2} answers 2 to
    // the first question and 1 to every later one.
    std::lock_guard<std::mutex> lock(mutex_);
    if (questionAnswers_.empty()) return 1;
    int32_t answer = questionAnswers_.front();
    questionAnswers_.pop_front();
    return answer;
}

void RecordingListener::diskListChanged() {
    Call c;
    c.event = "diskListChanged";
    record(c);
}

void RecordingListener::onItemFound(TVolumeItem* item) {
    Call c;
    c.event = "onItemFound";
    c.object = item;
    record(c);
}

void RecordingListener::onTranslate(const std::string& key, std::string& text) {
    Call c;
    c.event = "onTranslate";
    c.text = key;
    record(c);
    auto it = translations.find(key);
    // An unknown key comes back bracketed: the key "Open" without an entry gives "<Open>", so a
    // test can tell untranslated texts apart.
    text = it != translations.end() ? it->second : "<" + key + ">";
}

void RecordingListener::onRecoveryInfoMsg(const std::string& text, int32_t kind) {
    Call c;
    c.event = "onRecoveryInfoMsg";
    c.text = text;
    c.number = kind;
    record(c);
}

int32_t RecordingListener::onRecoveryDiskFull(const std::string& text, int64_t size) {
    Call c;
    c.event = "onRecoveryDiskFull";
    c.text = text;
    c.number = size;
    record(c);
    return diskFullAnswer.load();
}

int32_t RecordingListener::onScanPrepared(TRecoveryStatistic* statistic) {
    Call c;
    c.event = "onScanPrepared";
    c.object = statistic;
    record(c);
    // Always answers 0, since this operation has no configurable answer.
    return 0;
}

std::vector<RecordingListener::Call> RecordingListener::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<RecordingListener::Call> RecordingListener::callsOf(const std::string& event) const {
    std::vector<Call> out;
    // Filters a copy taken from calls(), so the loop runs without holding the mutex.
    for (const Call& c : calls())
        if (c.event == event) out.push_back(c);
    return out;
}

void RecordingListener::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void RecordingListener::queueQuestionAnswers(const std::vector<int32_t>& answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appended behind any answers still queued, so answers from several calls keep their order.
    for (int32_t a : answers) questionAnswers_.push_back(a);
}

void RecordingListener::clearQuestionAnswers() {
    std::lock_guard<std::mutex> lock(mutex_);
    questionAnswers_.clear();
}
