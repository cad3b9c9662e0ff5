// The process-wide pseudo-random generator (WELL512) and its seeding rules.
// Every random draw of the runtime comes from this one state, so a game that
// sets the seed replays the same numbers; the input recorder and the rollback
// engine save and restore the whole record. Main thread only, not locked.
#pragma once
#include "Files/Script/Script.h"
#include <cstdint>

struct RandomStateRecord {
    uint32_t state[16];   // WELL512 state words
    uint32_t index;       // current state position, 0..15
    uint32_t seed;        // last seed set (random_get_seed)
    bool     seedReadOnly; // Random_SetSeedReadOnly (a rollback game's simulation)
};

extern RandomStateRecord RandomState;
// The whole generator as it is now, and putting back a whole saved state
// (the input playback's, a rollback's): the other modules take and change
// the generator only through these and the seed flag below.
RandomStateRecord Random_SaveState();
void Random_RestoreState(const RandomStateRecord& state);
// Sets or clears the seed read-only flag: while it is set, random_set_seed
// and randomize raise "The random number seed is set to be read-only".
void Random_SetSeedReadOnly(bool readOnly);

// Seeding rule A (what random_set_seed(s) and the start-up state use): each
// word is the high half of the next linear-congruential step, so below 65536.
uint32_t Random_SetSeed(uint32_t seed);
// Seeding rule B (randomize, and random_set_seed with an unusual argument
// count): each word is the step with bit 31 cleared.
uint32_t Random_SetSeedB(uint32_t seed);
// The seed randomize derives from a 64-bit clock reading t (microseconds).
uint32_t Random_SeedFromClock(uint64_t t);

// One WELL512 step.
uint32_t Random_Next();
// Random_Next() * 2^-32 * x: a value in [0, x).
double   Random_Real(double x);
// A 63-bit draw reduced modulo |n|, with the sign of n. n must not be 0.
int64_t  Random_Int(int64_t n);

// What the script built-ins compute once their arguments are read.
double   Random_Range(double a, double b);         // random_range: [min, max)
double   Random_IRandom(int64_t n);                // irandom: [0, n] or [n, 0]
double   Random_IRandomRange(int64_t a, int64_t b); // irandom_range: [min, max]
int      Random_ChooseIndex(int argc);             // choose: the argument taken

// Registers random, random_range, irandom, irandom_range, choose,
// random_set_seed, random_get_seed, randomize and randomise.
// The random-number built-ins, for the core registration.
BuiltinRows Random_Rows();
