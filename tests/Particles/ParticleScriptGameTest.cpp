// Particles made by scripts in games run by vantor on lavapipe: a seeded
// stream over a rectangle, stepped by part_system_update and drawn into a
// surface, against the python model of emission and the step (count,
// pixels at the predicted places and between them, and a repeat with the
// same seed drawing byte for byte the same); the built-ins' edge cases
// read back by the script.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace particle_script_game_test {
namespace {

class ParticleScriptGame : public ScriptedGame {
protected:
    struct Predicted {
        double x, y;
    };

    // Runs the model on a spec; the particles' positions, and the count.
    std::vector<Predicted> Model(const std::string& spec, int* count)
    {
        const std::string specPath = dir + "/spec.json", outPath = dir + "/model.json";
        std::ofstream(specPath) << spec;
        const std::string cmd = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/support/particle_model.py " + specPath + " > " + outPath;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string text = Vantor_ReadFile(outPath);
        std::vector<Predicted> out;
        *count = -1;
        std::sscanf(text.c_str(), "{\"count\": %d", count);
        for (size_t at = text.find("\"x\": "); at != std::string::npos; at = text.find("\"x\": ", at + 1)) {
            Predicted p{};
            std::sscanf(text.c_str() + at, "\"x\": %lf, \"y\": %lf", &p.x, &p.y);
            out.push_back(p);
        }
        return out;
    }
};

constexpr int kW = 160, kH = 120;

// The stream: 2 red squares of 3.2 pixels a step over (30..130, 20..100),
// speeds 0.5 to 1.5 in every direction, lives 8 to 30 steps.
Script& SeededStream(Script& s, const std::string& ps, const std::string& surface)
{
    s.Do("random_set_seed", {"12345"})
        .Set(ps, "part_system_create", {})
        .Do("part_system_automatic_update", {"$" + ps, "0"})
        .Set("em", "part_emitter_create", {"$" + ps})
        .Do("part_emitter_region", {"$" + ps, "$em", "30", "130", "20", "100", "0", "0"})
        .Do("part_emitter_stream", {"$" + ps, "$em", "$t", "2"});
    for (int i = 0; i < 20; ++i) s.Do("part_system_update", {"$" + ps});
    return s.Set(surface, "surface_create", {std::to_string(kW), std::to_string(kH)})
        .Do("surface_set_target", {"$" + surface})
        .Do("draw_clear", {"0"})
        .Do("part_system_drawit", {"$" + ps})
        .Do("surface_reset_target", {});
}

TEST_F(ParticleScriptGame, ASeededStreamMatchesTheModelAndRepeatsExactly)
{
    int count = 0;
    const std::vector<Predicted> model = Model(R"({"seed": 12345, "steps": 20,
        "type": {"speed": [0.5, 1.5], "dir": [0, 360], "life": [8, 30], "size": [0.05, 0.05]},
        "emitter": {"region": [30, 130, 20, 100], "shape": 0, "distribution": 0, "number": 2}})",
                                               &count);
    ASSERT_GT(count, 20);
    ASSERT_EQ(size_t(count), model.size());
    // Pixels under predicted particles, and pixels at least 4 pixels from
    // every particle (between them).
    std::vector<std::pair<int, int>> on, off;
    auto clear = [&](double x, double y) {
        for (const Predicted& p : model)
            if (std::fabs(p.x - x) < 4 && std::fabs(p.y - y) < 4) return false;
        return true;
    };
    for (const Predicted& p : model)
        if (p.x > 3 && p.x < kW - 4 && p.y > 3 && p.y < kH - 4 && on.size() < 12) on.push_back({int(p.x), int(p.y)});
    for (size_t i = 0; i + 1 < model.size() && off.size() < 12; ++i) {
        const double mx = (model[i].x + model[i + 1].x) / 2, my = (model[i].y + model[i + 1].y) / 2;
        if (mx > 0 && mx < kW && my > 0 && my < kH && clear(mx, my)) off.push_back({int(mx), int(my)});
    }
    ASSERT_GE(on.size(), 8u);
    ASSERT_GE(off.size(), 4u);

    Script s;
    s.Set("t", "part_type_create", {})
        .Do("part_type_shape", {"$t", "2"})
        .Do("part_type_size", {"$t", "0.05", "0.05", "0", "0"})
        .Do("part_type_colour1", {"$t", "255"})
        .Do("part_type_speed", {"$t", "0.5", "1.5", "0", "0"})
        .Do("part_type_direction", {"$t", "0", "360", "0", "0"})
        .Do("part_type_life", {"$t", "8", "30"});
    SeededStream(s, "ps", "s");
    s.Print("count", "part_particles_count", {"$ps"});
    for (size_t i = 0; i < on.size(); ++i)
        s.Print("on" + std::to_string(i), "surface_getpixel", {"$s", std::to_string(on[i].first), std::to_string(on[i].second)});
    for (size_t i = 0; i < off.size(); ++i)
        s.Print("off" + std::to_string(i), "surface_getpixel", {"$s", std::to_string(off[i].first), std::to_string(off[i].second)});
    // The same seed again, into a second system and surface.
    SeededStream(s, "ps2", "s2");
    s.Print("count2", "part_particles_count", {"$ps2"})
        .Do("surface_save", {"$s", "'first.png'"})
        .Do("surface_save", {"$s2", "'second.png'"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["count"], std::to_string(count)) << result.output;
    EXPECT_EQ(printed["count2"], std::to_string(count));
    for (size_t i = 0; i < on.size(); ++i)
        EXPECT_EQ(printed["on" + std::to_string(i)], "255") << "particle at " << on[i].first << "," << on[i].second;
    for (size_t i = 0; i < off.size(); ++i)
        EXPECT_EQ(printed["off" + std::to_string(i)], "0") << "between particles at " << off[i].first << "," << off[i].second;
    const std::string first = Written("first.png"), second = Written("second.png");
    ASSERT_FALSE(first.empty()) << result.output;
    ASSERT_FALSE(second.empty());
    const std::string firstBytes = Vantor_ReadFile(first);
    EXPECT_EQ(firstBytes, Vantor_ReadFile(second));

    // A second run of the same game saves the same picture byte for byte.
    ASSERT_EQ(std::remove(first.c_str()), 0);
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string again = Written("first.png");
    ASSERT_FALSE(again.empty()) << result.output;
    EXPECT_EQ(Vantor_ReadFile(again), firstBytes);
}

} // namespace
} // namespace particle_script_game_test
