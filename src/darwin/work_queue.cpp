// The macOS shell's work thread (see work_queue.h).
#include "darwin/work_queue.h"

#include "tessark/base/log.h"

namespace tessark::darwin {

// Members are built in declaration order and thread_ is declared last, so the mutex, condition and
// deque exist before _run starts on the new thread.
WorkQueue::WorkQueue() : thread_([this] { _run(); }) {}

WorkQueue::~WorkQueue() {
    close();
    join();
}

bool WorkQueue::submit(std::string name, std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        if (!closed_) {
            jobs_.push_back(Job{std::move(name), std::move(job)});
            changed_.notify_all();
            return true;
        }
    }
    // `name` is still intact here: it was moved only in the branch that accepted the job.
    logger().info("WorkQueue#submit() -> [closed, dropped %s]", name);
    return false;
}

void WorkQueue::close() {
    std::deque<Job> dropped;
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        dropped.swap(jobs_);
        changed_.notify_all();
    }
    for (const auto& job : dropped) logger().info("WorkQueue#close() -> [dropped %s]", job.name);
}

void WorkQueue::join() {
    // Joining from the work thread itself would be a self-join, which std::thread rejects, so a
    // job calling join returns at once instead.
    if (thread_.joinable() && !is_work_thread()) thread_.join();
}

bool WorkQueue::busy() {
    std::lock_guard guard(mutex_);
    return running_ || !jobs_.empty();
}

bool WorkQueue::closed() {
    std::lock_guard guard(mutex_);
    return closed_;
}

void WorkQueue::_run() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(mutex_);
            changed_.wait(guard, [&] { return closed_ || !jobs_.empty(); });
            // close empties the deque and submit refuses afterwards, so once closed_ is set the
            // deque stays empty and the loop ends here.
            if (jobs_.empty()) return;  // closed and nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
        }
        try {
            job.run();
        } catch (...) {
            log::Extra extra;
            extra.stack = true;
            extra.exception = log::describe_exception(std::current_exception());
            logger().log(log::Level::ERROR, "Exception in " + job.name, std::move(extra));
        }
        // running_ is cleared even after a throwing job, because the catch takes everything;
        // busy() turns false only here.
        std::lock_guard guard(mutex_);
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace tessark::darwin
