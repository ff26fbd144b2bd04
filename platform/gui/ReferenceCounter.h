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

// One reference held for a scope: whatever the code in it does (a call
// that ends with the last other reference forgotten), the object lives
// until the scope ends.
class CReferenceHold {
public:
    explicit CReferenceHold(CReferenceCounter* o) : object(o) {
        if (object) object->remember();
    }
    ~CReferenceHold() {
        if (object) object->forget();
    }
    CReferenceHold(const CReferenceHold&) = delete;
    CReferenceHold& operator=(const CReferenceHold&) = delete;

private:
    CReferenceCounter* object;
};
