// The screen-save area for pop-ups: one held save of whole rows at a time.
// Nesting is a programming error and ends the program.
#include "screen/screen_save.h"

#include "services/program_control.h"
#include "services/service_layer.h"

#include <array>
#include <new>

#include <string>

namespace chat3 {

namespace {

using SaveArea = std::array<services::RowImage, ScreenSaveSlots>;
static_assert(sizeof(SaveArea) == 4000, "25 rows of 80 character/attribute pairs");

services::MemoryBlock ScreenSaveBlock;
// Doubles as the reserved flag: null means no block is held. It points into ScreenSaveBlock, which
// owns the memory.
SaveArea* ScreenSaveArea = nullptr;

} // namespace

void reserveScreenSave() {
    if (ScreenSaveArea) return;
    savedRowCount = 0;
    saveActive = 0;
    services::BlockResult result = services::allocateBlock(sizeof(SaveArea));
    if (!result.ok) fatalError(sj("メモリ不足で起動できません。"));
    ScreenSaveBlock = result.block;
    // The block is raw memory, so the array is constructed in place with its rows
    // value-initialised; it must go back through freeBlock, not delete.
    ScreenSaveArea = new (ScreenSaveBlock.address) SaveArea{};
}

void releaseScreenSave() {
    if (!ScreenSaveArea) return;
    ScreenSaveArea = nullptr;
    services::freeBlock(ScreenSaveBlock);
    saveActive = 0;
}

void saveRows(int first, int count) {
    savedRowCount = static_cast<uint16_t>(count);
    savedFirstRow = static_cast<uint16_t>(first);
    // Rows count from 1, and the last one must fit: first 20 with count 6 ends at row 25 and
    // passes, count 7 ends at 26 and is fatal.
    if (saveActive || count > ScreenSaveSlots || count < 1 || first < 1 ||
        first + count - 1 > ScreenSaveSlots)
        fatalError(sj("ＶＲＡＭ退避エラー"));
    if (!ScreenSaveArea) reserveScreenSave();
    // Slots fill from 0 wherever the rows lie: rows 10 to 12 go to slots 0 to 2.
    for (int i = 0; i < count; ++i) services::saveScreenRow(first + i, (*ScreenSaveArea)[i]);
    saveActive = 1;
}

void restoreRows() {
    if (!saveActive) return;
    for (int i = 0; i < savedRowCount; ++i)
        services::restoreScreenRow((*ScreenSaveArea)[i], savedFirstRow + i);
    saveActive = 0;
}

} // namespace chat3
