#pragma once
// WorkQueue: the macOS shell's work thread. Everything the controller does may wait for the
// network (requests, synchronisation passes, reopening a document, clean-up), so none of it
// runs on the main thread: the main thread queues a job and returns to its event loop at
// once, and the work thread runs the jobs one after another. A job that needs the desktop
// carries that call to the main thread and waits there (main_thread.h), never the reverse.
//
// Closing drops the jobs still waiting and lets the running one end; after that the thread
// ends by itself, so joining it at quit never waits for the network.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessark::darwin {

class WorkQueue {
public:
    WorkQueue();
    // Closes the queue and waits for the thread (the running job ends first).
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues a job behind the others; false (the job is dropped) once the queue is closed.
    // `name` appears in the log when the job fails or is dropped.
    bool submit(std::string name, std::function<void()> job);
    // Accepts no more jobs and drops those still waiting; the running job, when called from
    // another thread, or the calling job, when called from a job, is the last one.
    void close();
    // Waits until the thread has ended; call after close.
    void join();
    // True while a job runs or waits.
    bool busy();
    bool closed();
    bool is_work_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Job {
        std::string name;
        std::function<void()> run;
    };
    void _run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool closed_ = false;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace tessark::darwin
