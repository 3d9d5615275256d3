// The C runtime's heaps of a DOS program: the far heap (everything between the program and the top of
// conventional memory; about 400 KB on a typical machine) and the near heap (what is left of the 64 KB
// data segment). Both are bounded arenas, so that a program meets "out of memory" where a real
// machine would. Sizes come from the machine's [memory] section; PAGELOT_FARHEAP and PAGELOT_NEARHEAP
// (bytes) override them for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

void* FarAlloc(std::uint32_t size);  // farmalloc: nullptr when the far heap has no block that large
void FarFree(void* block);           // farfree: nullptr is ignored
void* NearAlloc(std::size_t size);   // malloc on the near heap
void NearFree(void* block);
// True when the block lies in the near heap (so that a releaser can give it back to its own heap).
bool IsNearBlock(const void* block);
std::uint32_t FarHeapLeft();  // farcoreleft: the largest block the far heap can still give

// farheapcheck: walks the far heap from its start to its end.
enum class HeapState { kOk, kEmpty, kBadStart, kBadNode, kBadPointer };
HeapState CheckFarHeap();

// Re-creates both heaps with the given sizes (tests only; every block must have been freed).
void ResetHeaps(std::uint32_t farBytes, std::uint32_t nearBytes);

}  // namespace dos
