// Outputs of the python3 model of the random generator
// (tests/support/well512.py): count draws after seeding by rule 'A' or 'B'.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint32_t> Well512Model_Outputs(char rule, uint32_t seed, int count)
{
    std::string cmd = std::string("python3 ") + VANTOR_SOURCE_DIR + "/tests/support/well512.py " + rule + " " +
                      std::to_string(seed) + " " + std::to_string(count);
    std::vector<uint32_t> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    unsigned long v;
    while (fscanf(p, "%lu", &v) == 1) out.push_back(uint32_t(v));
    pclose(p);
    return out;
}
