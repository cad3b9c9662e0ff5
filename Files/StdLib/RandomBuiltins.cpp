// The script built-ins over the process-wide generator.
#include "Files/StdLib/Random.h"
#include "Files/Script/Script.h"
#include "Platform/OS/OS.h"

namespace {

// Lets scripts draw from and seed the one process-wide generator, RandomState. Each draw advances
// that state, so the number and order of calls decide what a replay yields: random, random_range
// and choose take one step, the irandom pair two. The seeding handlers first ask SeedWritable,
// which raises an error while the seed is read-only.
void SetNumber(RValue& result, double d)
{
    ValueRelease(&result);
    result = RValue_Number(d);
}

// Callers must return on false, leaving the generator untouched.
bool SeedWritable()
{
    if (!RandomState.seedReadOnly) return true;
    Error_Raise("The random number seed is set to be read-only");
    return false;
}

} // namespace

void F_Random(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The draw comes before the argument is read.
    uint32_t draw = Random_Next();
    double n = Arg_GetReal(args, 0);
    SetNumber(result, double(draw) * (1.0 / 4294967296.0) * n);
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    double a = Arg_GetReal(args, 0);
    double b = Arg_GetReal(args, 1);
    // Bounds may come in either order: for 10 and 4, a draw of 2^31 gives 7.
    SetNumber(result, Random_Range(a, b));
}

void F_IRandom(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // irandom(5) reduces modulo 6 for 0..5; irandom(-3) gives -3..0.
    SetNumber(result, Random_IRandom(Arg_GetInt64(args, 0)));
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    int64_t a = Arg_GetInt64(args, 0);
    int64_t b = Arg_GetInt64(args, 1);
    SetNumber(result, Random_IRandomRange(a, b));
}

void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // An empty call uses up no draw.
    if (argc <= 0) {
        SetNumber(result, 0);
        return;
    }
    ValueCopy(&result, &args[Random_ChooseIndex(argc)]);
}

void F_RandomSetSeed(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!SeedWritable()) return;
    // A call without arguments seeds with 0 rather than reading past them.
    uint32_t seed = argc >= 1 ? Arg_GetUInt32(args, 0) : 0;
    // Only a call with exactly one argument uses rule A; the same seed under rule B starts a
    // different sequence.
    if (argc == 1) Random_SetSeed(seed);
    else Random_SetSeedB(seed);
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // This is the last seed set, which draws do not change.
    SetNumber(result, double(RandomState.seed));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (!SeedWritable()) return;
    // Microseconds since start-up plus the clock reading taken at start-up:
    // the raw monotonic clock.
    uint64_t t = uint64_t(OS_MonotonicNanos() / 1000);
    uint32_t seed = Random_SeedFromClock(t);
    Random_SetSeedB(seed);
    SetNumber(result, double(seed));
}

BuiltinRows Random_Rows()
{
    static const BuiltinFunction kBuiltins[] = {
        {"random", F_Random, 1},
        {"random_range", F_RandomRange, 2},
        {"irandom", F_IRandom, 1},
        {"irandom_range", F_IRandomRange, 2},
        {"choose", F_Choose, -1},
        {"random_set_seed", F_RandomSetSeed, 1},
        {"random_get_seed", F_RandomGetSeed, 0},
        {"randomize", F_Randomize, 0},
        {"randomise", F_Randomize, 0},
    };
    return kBuiltins;
}
