#pragma once

#include <atomic>
#include <cstdint>

// Shared ownership by counting: a new object holds one reference, `remember`
// adds one, `forget` drops one and deletes the object with the last.
class CReferenceCounter {
public:
    CReferenceCounter() = default;
    CReferenceCounter(const CReferenceCounter&) = delete;
    CReferenceCounter& operator=(const CReferenceCounter&) = delete;

    void remember() { references.fetch_add(1, std::memory_order_relaxed); }
    void forget() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t getNbReference() const { return references.load(std::memory_order_relaxed); }

protected:
    virtual ~CReferenceCounter() = default;

private:
    std::atomic<int32_t> references{1};
};
