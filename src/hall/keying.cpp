// Keying entries from before entries held their games: each tape replayed as a post's would be.
#include "hall/keying.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace hall {

namespace {

// Whose replays these are, for a replayer that shares its places out by poster.
constexpr const char* keying_address = "the hall itself";

// The replay's outcome, waited for; nothing when no replay could be had.
std::optional<outcome> replayed(replayer& r, std::string tape) {
    auto found = std::make_shared<std::promise<outcome>>();
    std::future<outcome> ready = found->get_future();
    if (!r.replay(std::make_shared<const std::string>(std::move(tape)), keying_address,
                  [found](const outcome& o) { found->set_value(o); }))
        return std::nullopt;
    return ready.get();
}

}  // namespace

std::vector<unkeyed_entry> key_entries(storage& s, replayer& r, int replays) {
    const std::vector<std::string> ids = s.unkeyed();
    std::vector<unkeyed_entry> left;
    std::mutex left_mutex;
    std::atomic<size_t> next = 0;
    std::exception_ptr failed;
    const auto keep_keying = [&] {
        for (size_t i = next++; i < ids.size(); i = next++) {
            const auto tape = s.stored_tape(ids[i]);
            if (!tape) continue;  // gone meanwhile: another hall found it a copy
            const auto found = replayed(r, std::move(*tape));
            if (found && found->verified) {
                s.key(ids[i], found->game);
                continue;
            }
            const std::lock_guard<std::mutex> hold(left_mutex);
            left.push_back(unkeyed_entry{ids[i], found ? found->reason : "the hall was too busy to replay it"});
        }
    };
    const auto work = [&] {
        try {
            keep_keying();
        } catch (...) {
            const std::lock_guard<std::mutex> hold(left_mutex);
            if (!failed) failed = std::current_exception();
            next = ids.size();
        }
    };
    std::vector<std::thread> threads;
    const int count = std::clamp(replays, 1, int(std::max<size_t>(ids.size(), 1)));
    for (int i = 0; i < count; ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
    return left;
}

}  // namespace hall
