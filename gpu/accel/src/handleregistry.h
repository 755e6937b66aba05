#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qv::accel {

// The live objects behind one kind of handle. A handle is a number never
// handed out before, so a made-up or stale handle is refused instead of
// followed, and never names a newer object. Finding an object shares its
// ownership, so that a call still using it finishes safely when another
// thread removes its handle meanwhile.
template <typename Record>
class HandleRegistry {
public:
    using Handle = Record*;

    Handle Add(std::unique_ptr<Record> record)
    {
        const std::lock_guard lock(mutex_);
        const auto handle = reinterpret_cast<Handle>(++lastHandle_);
        records_.emplace(handle, std::move(record));
        return handle;
    }

    // Null when the handle names no live object.
    std::shared_ptr<Record> Find(Handle handle) const
    {
        const std::lock_guard lock(mutex_);
        const auto found = records_.find(handle);
        return found != records_.end() ? found->second : nullptr;
    }

    // Takes the object out, so that its handle is refused from now on; null
    // when the handle names no live object.
    std::shared_ptr<Record> Remove(Handle handle)
    {
        const std::lock_guard lock(mutex_);
        const auto found = records_.find(handle);
        if (found == records_.end()) {
            return nullptr;
        }
        std::shared_ptr<Record> removed = std::move(found->second);
        records_.erase(found);
        return removed;
    }

private:
    mutable std::mutex mutex_;
    uintptr_t lastHandle_ = 0;
    std::map<Handle, std::shared_ptr<Record>> records_;
};

}  // namespace qv::accel
