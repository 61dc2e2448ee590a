// The Ostrel cart's chip erase, as the eraser runs it after its question and the writer runs it
// with --erase, and the check that the cart in the device is one.
#pragma once

// False, with the text on stderr, the pause and exit code 1, when the device holds a Game Boy
// Advance cart: it has no chip the Game Boy flash commands program or erase, and they have no
// business on its bus. task and done name the program's work ("chip erase", "erased").
[[nodiscard]] bool flash_cart_inserted(const char* task, const char* done, int& exitCode);

// "\nErasing", the flash layer's chip erase at address currAddr, then a dot per poll until the
// chip reads erased. The flash chip must be prepared (prepare_flash_chip). False, after the
// error LED, the power-down, the text and the pause, when the chip did not read erased within
// ERASE_TIME_LIMIT_S.
[[nodiscard]] bool erase_flash_chip();
