// The program's global operator new and delete, on malloc and free.
//
// Linked where the program links mimalloc: its own operator new looks for
// the new handler through a private stand-in that never finds one, and so
// calls abort() when memory runs out, where the C++ operator new calls the
// handler (runtime/out_of_memory.h) and throws. These are the C++ operators,
// over mimalloc's malloc, which the program gets either way.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Tries `attempt` until it gives a block, asking the new handler between
// tries as the C++ operator new does; without a handler, bad_alloc.
template <typename Attempt>
void* retrying(Attempt attempt) {
    for (;;) {
        if (void* block = attempt()) {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocate(std::size_t size) {
    return retrying([size] { return std::malloc(size == 0 ? 1 : size); });
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    const std::size_t align = static_cast<std::size_t>(alignment) < sizeof(void*)
                                  ? sizeof(void*)
                                  : static_cast<std::size_t>(alignment);
    return retrying([=]() -> void* {
        void* block = nullptr;
        return ::posix_memalign(&block, align, size == 0 ? 1 : size) == 0 ? block : nullptr;
    });
}

template <typename Allocate>
void* withoutThrowing(Allocate allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}

void* operator new[](std::size_t size) {
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return withoutThrowing([size] { return allocate(size); });
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return withoutThrowing([size] { return allocate(size); });
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return withoutThrowing([=] { return allocateAligned(size, alignment); });
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return withoutThrowing([=] { return allocateAligned(size, alignment); });
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
