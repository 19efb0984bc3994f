#pragma once
// Base of objects shared between owners (and threads): a 32-bit reference
// count that starts at 1 and changes only by atomic adds with a full barrier.
// The object deletes itself when the count reaches 0.

#include <atomic>
#include <cstdint>

class CAReferenceCounted {
public:
    CAReferenceCounted() = default;
    CAReferenceCounted(const CAReferenceCounted&) = delete;
    CAReferenceCounted& operator=(const CAReferenceCounted&) = delete;

    void Retain() { mRefCount.fetch_add(1, std::memory_order_seq_cst); }
    void Release()
    {
        if (mRefCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
            delete this;
    }

protected:
    virtual ~CAReferenceCounted() = default;

private:
    std::atomic<std::int32_t> mRefCount{1};
};
