// Memory blocks as ordinary allocations, with the check that only blocks this
// layer handed out are given back.
#include "services/memory_blocks.h"

#include <algorithm>
#include <new>
#include <vector>

#include "services/layer.h"
#include "services/sjis_text.h"

namespace chat3::services {

namespace {

// Keeps a list of every address handed out and not yet freed; allocateLargest goes through
// allocateBlock, so its blocks are listed too, and freeBlock refuses anything else.
std::vector<void*> Blocks;

} // namespace

BlockResult allocateBlock(std::size_t bytes) {
    // A request for zero bytes still takes one; nothrow turns a failure into null.
    void* address = ::operator new(std::max<std::size_t>(bytes, 1), std::nothrow);
    if (address == nullptr) return {};
    Blocks.push_back(address);
    return {{address, bytes}, true};
}

LargestBlockResult allocateLargest(std::size_t minimumParagraphs) {
    // Tries 65535, 32767, 16383 paragraphs and so on; the first that can be allocated wins.
    for (std::size_t paragraphs = LargestParagraphs;
         paragraphs >= minimumParagraphs && paragraphs > 0; paragraphs /= 2) {
        BlockResult result = allocateBlock(paragraphs * ParagraphBytes);
        if (result.ok) return {result.block, paragraphs, true};
        if (paragraphs / 2 < minimumParagraphs) break;
    }
    return {};
}

void freeBlock(MemoryBlock& block) {
    auto found = std::find(Blocks.begin(), Blocks.end(), block.address);
    if (block.address == nullptr || found == Blocks.end())
        serviceFatal(sjis::fromUtf8("メモリ解放異常です。"));
    Blocks.erase(found);
    ::operator delete(block.address);
    // Emptied so that a second free through the same variable is fatal.
    block = MemoryBlock{};
}

} // namespace chat3::services
