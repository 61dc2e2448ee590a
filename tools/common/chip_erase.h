// The Ostrel cart's chip erase, as the eraser runs it after its question and the writer runs it
// with --erase.
#pragma once

// "\nErasing", the flash layer's chip erase at address currAddr, then a dot per poll until the
// chip reads erased. The flash chip must be prepared (prepare_flash_chip). False, after the
// error LED, the power-down, the text and the pause, when the chip did not read erased within
// ERASE_TIME_LIMIT_S.
[[nodiscard]] bool erase_flash_chip();
