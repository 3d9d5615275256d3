// The far and near heaps of a DOS program as bounded arenas.
//
// On DOS the far heap is the conventional memory between the program and the top of memory, and the
// near heap what is left of the 64 KB data segment; a program meets "out of memory" when they are
// used up. Each arena here is one host allocation cut into blocks, every block with a header that
// names its size and the size of the block before it, so that the heap can be walked from its start to
// its end (farheapcheck) and neighbouring free blocks can be merged.
#include "platform/dos/heap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dos/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PAGELOT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PAGELOT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PAGELOT_POISON(p, n) ((void)(p), (void)(n))
#define PAGELOT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace dos {
namespace {

constexpr std::uint32_t kUsedMark = 0x55534544;  // "USED"
constexpr std::uint32_t kFreeMark = 0x46524545;  // "FREE"
constexpr std::size_t kAlign = 16;               // one paragraph, as DOS hands out memory

struct Node {
    std::uint32_t mark;
    std::uint32_t size;      // bytes of the whole block, header included
    std::uint32_t previous;  // size of the block before it, 0 for the first
    std::uint32_t check;     // mark ^ size ^ previous: a header overwritten by a stray write shows
};
static_assert(sizeof(Node) == kAlign);

std::uint32_t CheckOf(const Node& node) {
    return node.mark ^ node.size ^ node.previous ^ 0xA5A5A5A5u;
}

class Arena {
  public:
    ~Arena() { Release(); }

    void Release() {
        if (base_ != nullptr) {
            PAGELOT_UNPOISON(base_, size_);
            std::free(base_);
            base_ = nullptr;
        }
    }

    void Reset(std::uint32_t bytes) {
        Release();
        size_ = static_cast<std::uint32_t>(bytes / kAlign * kAlign);
        if (size_ < 2 * kAlign) {
            size_ = 2 * kAlign;
        }
        base_ = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, size_));
        if (base_ == nullptr) {
            throw std::bad_alloc();
        }
        PAGELOT_UNPOISON(base_, size_);
        Write(0, kFreeMark, size_, 0);
        PAGELOT_POISON(base_ + kAlign, size_ - kAlign);
        used_ = 0;
    }

    bool Ready() const { return base_ != nullptr; }
    std::uint32_t Used() const { return used_; }
    bool Contains(const void* block) const {
        const auto* p = static_cast<const std::uint8_t*>(block);
        return base_ != nullptr && p >= base_ + kAlign && p < base_ + size_;
    }

    void* Allocate(std::uint64_t request) {
        if (request == 0 || request > size_) {
            return nullptr;
        }
        const std::uint32_t need =
            static_cast<std::uint32_t>((request + kAlign - 1) / kAlign * kAlign + sizeof(Node));
        for (std::uint32_t at = 0; at < size_;) {
            Node node = Read(at);
            if (!Valid(node, at)) {
                return nullptr;  // a corrupted heap gives nothing more
            }
            if (node.mark == kFreeMark && node.size >= need) {
                if (node.size - need >= 2 * kAlign) {
                    const std::uint32_t rest = node.size - need;
                    Write(at + need, kFreeMark, rest, need);
                    FixNext(at + need, rest);
                    node.size = need;
                }
                Write(at, kUsedMark, node.size, node.previous);
                ++used_;
                PAGELOT_UNPOISON(base_ + at + sizeof(Node), request);
                return base_ + at + sizeof(Node);
            }
            at += node.size;
        }
        return nullptr;
    }

    void Free(void* block) {
        if (!Contains(block)) {
            return;
        }
        std::uint32_t at =
            static_cast<std::uint32_t>(static_cast<std::uint8_t*>(block) - base_ - sizeof(Node));
        if (at % kAlign != 0) {
            return;
        }
        Node node = Read(at);
        if (node.mark != kUsedMark || !Valid(node, at)) {
            return;  // not a block of this heap, or freed twice: leave the heap as it is
        }
        --used_;
        std::uint32_t size = node.size;
        std::uint32_t previous = node.previous;
        const std::uint32_t next = at + size;
        if (next < size_) {
            Node after = Read(next);
            if (after.mark == kFreeMark && Valid(after, next)) {
                size += after.size;
            }
        }
        if (at > 0) {
            Node before = Read(at - previous);
            if (before.mark == kFreeMark && Valid(before, at - previous)) {
                at -= previous;
                size += before.size;
                previous = before.previous;
            }
        }
        Write(at, kFreeMark, size, previous);
        FixNext(at, size);
        PAGELOT_POISON(base_ + at + sizeof(Node), size - sizeof(Node));
    }

    std::uint32_t Largest() const {
        std::uint32_t best = 0;
        for (std::uint32_t at = 0; at < size_;) {
            Node node = Read(at);
            if (!Valid(node, at)) {
                break;
            }
            if (node.mark == kFreeMark && node.size - sizeof(Node) > best) {
                best = static_cast<std::uint32_t>(node.size - sizeof(Node));
            }
            at += node.size;
        }
        return best;
    }

    HeapState Check() const {
        if (base_ == nullptr) {
            return HeapState::kEmpty;
        }
        std::uint32_t previous = 0;
        bool any = false;
        for (std::uint32_t at = 0; at < size_;) {
            Node node = Read(at);
            if (!Valid(node, at)) {
                return at == 0 ? HeapState::kBadStart : HeapState::kBadNode;
            }
            if (node.previous != previous) {
                return HeapState::kBadPointer;
            }
            any = any || node.mark == kUsedMark;
            previous = node.size;
            at += node.size;
        }
        return any ? HeapState::kOk : HeapState::kEmpty;
    }

  private:
    Node Read(std::uint32_t at) const {
        Node node;
        PAGELOT_UNPOISON(base_ + at, sizeof(Node));
        std::memcpy(&node, base_ + at, sizeof(Node));
        PAGELOT_POISON(base_ + at, sizeof(Node));
        return node;
    }
    void Write(std::uint32_t at, std::uint32_t mark, std::uint32_t size, std::uint32_t previous) {
        Node node{mark, size, previous, 0};
        node.check = CheckOf(node);
        PAGELOT_UNPOISON(base_ + at, sizeof(Node));
        std::memcpy(base_ + at, &node, sizeof(Node));
        PAGELOT_POISON(base_ + at, sizeof(Node));
    }
    // The block after one whose size changed learns the new size of its predecessor.
    void FixNext(std::uint32_t at, std::uint32_t size) {
        if (at + size < size_) {
            Node next = Read(at + size);
            Write(at + size, next.mark, next.size, size);
        }
    }
    bool Valid(const Node& node, std::uint32_t at) const {
        return (node.mark == kUsedMark || node.mark == kFreeMark) && node.check == CheckOf(node) &&
               node.size >= sizeof(Node) && node.size % kAlign == 0 && node.size <= size_ - at;
    }

    std::uint8_t* base_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t used_ = 0;
};

Arena s_far;
Arena s_near;

std::uint32_t SizeFromEnvironment(const char* name, std::uint32_t fallback) {
    if (const char* text = std::getenv(name); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 0);
        if (end != text && *end == '\0' && value > 0 && value < 0xFFFFFFF0ull) {
            return static_cast<std::uint32_t>(value);
        }
    }
    return fallback;
}

void EnsureHeaps() {
    if (!s_far.Ready() || !s_near.Ready()) {
        const HeapSizes sizes = MachineHeapSizes();
        if (!s_far.Ready()) {
            s_far.Reset(SizeFromEnvironment("PAGELOT_FARHEAP", sizes.farBytes));
        }
        if (!s_near.Ready()) {
            s_near.Reset(SizeFromEnvironment("PAGELOT_NEARHEAP", sizes.nearBytes));
        }
    }
}

}  // namespace

void* FarAlloc(std::uint32_t size) {
    EnsureHeaps();
    return s_far.Allocate(size);
}

void FarFree(void* block) {
    if (block != nullptr) {
        s_far.Free(block);
    }
}

void* NearAlloc(std::size_t size) {
    EnsureHeaps();
    return s_near.Allocate(size);
}

void NearFree(void* block) {
    if (block != nullptr) {
        s_near.Free(block);
    }
}

bool IsNearBlock(const void* block) {
    return s_near.Contains(block);
}

std::uint32_t FarHeapLeft() {
    EnsureHeaps();
    return s_far.Largest();
}

HeapState CheckFarHeap() {
    EnsureHeaps();
    return s_far.Check();
}

void ResetHeaps(std::uint32_t farBytes, std::uint32_t nearBytes) {
    s_far.Reset(farBytes);
    s_near.Reset(nearBytes);
}

void ConfigureHeapsFromMachine() {
    const HeapSizes sizes = MachineHeapSizes();
    if (!s_far.Ready() || s_far.Used() == 0) {
        s_far.Reset(SizeFromEnvironment("PAGELOT_FARHEAP", sizes.farBytes));
    }
    if (!s_near.Ready() || s_near.Used() == 0) {
        s_near.Reset(SizeFromEnvironment("PAGELOT_NEARHEAP", sizes.nearBytes));
    }
}

}  // namespace dos
