// The cursor table entry last shown, for the test of the constants' table:
// the offscreen window the tests run shows no cursor to read back.
#pragma once

// The cursor table entry now shown (0 arrow .. 15), 0 before any.
int WindowCoords_CursorEntry();
