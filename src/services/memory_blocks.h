// Large memory blocks taken outside the program's ordinary data (the
// back-scroll ring, the screen-save area). Sizes count bytes or 16-byte paragraphs.
#pragma once

#include <cstddef>

namespace chat3::services {

struct MemoryBlock {
    void* address = nullptr;
    std::size_t bytes = 0;
};
struct BlockResult {
    MemoryBlock block;
    bool ok = false;
};
struct LargestBlockResult {
    MemoryBlock block;
    std::size_t paragraphs = 0;
    bool ok = false;
};
constexpr std::size_t ParagraphBytes = 16;
// The most paragraphs allocateLargest hands out (a 16-bit count).
constexpr std::size_t LargestParagraphs = 0xFFFF;

BlockResult allocateBlock(std::size_t bytes);
// The largest block available, at least minimumParagraphs.
LargestBlockResult allocateLargest(std::size_t minimumParagraphs);
// Frees a block (fatal for a block this layer did not hand out).
void freeBlock(MemoryBlock& block);

} // namespace chat3::services
