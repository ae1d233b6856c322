// The slow-reading and short-storing receptions of a request body.
#include "body_faults.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessark::devserver {

namespace {

// The reply's own answer when it takes no body (it answered at once).
class Forwarding : public BodySink {
public:
    explicit Forwarding(Reply inner) : inner_(std::move(inner.sink)), answer_(std::move(inner.response)) {}
    Response finish() override { return inner_ ? inner_->finish() : std::move(answer_); }
    void abandon() override {
        if (inner_) inner_->abandon();
    }

protected:
    std::optional<Response> _pass(const char* data, size_t size) {
        return inner_ && size > 0 ? inner_->write(data, size) : std::nullopt;
    }

private:
    std::unique_ptr<BodySink> inner_;
    Response answer_;
};

class SlowReading : public Forwarding {
public:
    SlowReading(Reply inner, uint64_t rate)
        : Forwarding(std::move(inner)), rate_(std::max<uint64_t>(rate, 1)), start_(std::chrono::steady_clock::now()) {}
    std::optional<Response> write(const char* data, size_t size) override {
        received_ += size;
        // Not before the time the bytes so far take at the rate: the connection's thread waits,
        // and so does the client once the buffers between are full.
        std::this_thread::sleep_until(start_ + std::chrono::duration<double>(double(received_) / double(rate_)));
        return _pass(data, size);
    }

private:
    uint64_t rate_;
    std::chrono::steady_clock::time_point start_;
    uint64_t received_ = 0;
};

class ShortStoring : public Forwarding {
public:
    ShortStoring(Reply inner, uint64_t keep) : Forwarding(std::move(inner)), left_(keep) {}
    std::optional<Response> write(const char* data, size_t size) override {
        size_t kept = static_cast<size_t>(std::min<uint64_t>(size, left_));
        left_ -= kept;
        return _pass(data, kept);
    }

private:
    uint64_t left_;
};

}  // namespace

std::unique_ptr<BodySink> slow_reading_sink(Reply inner, uint64_t bytes_per_second) {
    return std::make_unique<SlowReading>(std::move(inner), bytes_per_second);
}

std::unique_ptr<BodySink> short_storing_sink(Reply inner, uint64_t keep) {
    return std::make_unique<ShortStoring>(std::move(inner), keep);
}

}  // namespace tessark::devserver
