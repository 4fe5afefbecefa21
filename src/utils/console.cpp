#include "utils/console.h"

#ifdef ZELK_CONSOLE_STANDARD_STREAMS
#include <iostream>
#endif
#include <mutex>
#include <omp.h>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::utils::console {

namespace {

struct ConsoleState {
    std::mutex mutex;
    Sink sink = nullptr;
    std::thread::id owner;
    std::vector<std::pair<Stream, std::string>> pending;
};

ConsoleState& state() {
    static ConsoleState instance;
    return instance;
}

#ifdef ZELK_CONSOLE_STANDARD_STREAMS
void writeStandard(Stream stream, const std::string& text) {
    std::ostream& os = stream == Stream::Out ? std::cout : std::cerr;
    os << text;
    os.flush();
}
#else
// Inside R the process's streams are not the user's console, and R refuses
// packages that write to them: text written while no sink is installed is
// dropped (the package installs R's console when it loads).
void writeStandard(Stream, const std::string&) {}
#endif

bool onOwnerThread(const ConsoleState& s) {
    return std::this_thread::get_id() == s.owner && !omp_in_parallel();
}

// Takes the queue under the lock; the caller writes it after releasing it so
// that a sink that re-enters the console cannot deadlock.
std::vector<std::pair<Stream, std::string>> takePending(ConsoleState& s) {
    std::vector<std::pair<Stream, std::string>> taken;
    taken.swap(s.pending);
    return taken;
}

}  // namespace

void setSink(Sink sink) {
    ConsoleState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    s.owner = std::this_thread::get_id();
}

void write(Stream stream, const std::string& text) {
    ConsoleState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.sink == nullptr) {
        writeStandard(stream, text);
        return;
    }
    if (!onOwnerThread(s)) {
        s.pending.emplace_back(stream, text);
        return;
    }
    Sink sink = s.sink;
    auto queued = takePending(s);
    lock.unlock();
    for (const auto& [queued_stream, queued_text] : queued) sink(queued_stream, queued_text);
    sink(stream, text);
}

void flushPending() {
    ConsoleState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.sink == nullptr || !onOwnerThread(s)) return;
    Sink sink = s.sink;
    auto queued = takePending(s);
    lock.unlock();
    for (const auto& [queued_stream, queued_text] : queued) sink(queued_stream, queued_text);
}

}  // namespace zelk::utils::console
