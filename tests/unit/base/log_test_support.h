#pragma once
// A log output that keeps the records it receives, for the logging tests.
#include <memory>
#include <mutex>
#include <vector>

#include "tessark/base/log.h"

namespace tessark::test {

class CapturingHandler : public log::Handler {
public:
    void emit(const log::Record& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    std::vector<log::Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<log::Record> records_;
};

// Attaches a CapturingHandler to the root for the life of the object and restores the root
// level afterwards.
class CaptureLogs {
public:
    CaptureLogs() : handler_(std::make_shared<CapturingHandler>()), level_(log::root_level()) {
        log::add_handler(handler_);
    }
    ~CaptureLogs() {
        log::remove_handler(handler_);
        log::set_root_level(level_);
    }
    std::vector<log::Record> records() const { return handler_->records(); }

private:
    std::shared_ptr<CapturingHandler> handler_;
    log::Level level_;
};

}  // namespace tessark::test
