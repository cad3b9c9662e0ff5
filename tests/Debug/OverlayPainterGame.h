// The overlay's game-level tests: a game of one room whose one object runs
// the test's step code and paints the whole window grey in its Draw event,
// and a fresh folder for the frames the run presents.
#pragma once
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <cstdlib>
#include <string>

// The step counter the painter's step code keeps.
inline const std::string kOverlayPainterSteps = "global.$steps$";

// The lines, run only at step n of the counter.
inline std::string OverlayPainter_At(int n, const std::string& lines)
{
    const std::string skip = "not" + std::to_string(n);
    return KvlText_Unless(kOverlayPainterSteps, "EQ", n, skip) + lines + skip + ":\n";
}

// `step` is the Step event's code (".code painter_step" and its lines).
inline void OverlayPainter_AddRoom(CGameWriter& writer, const std::string& step)
{
    using namespace KvlExpr;
    const std::string draw = ".code painter_draw\n" + Do(Call("draw_set_colour", {Num(0x808080)})) +
                             Do(Call("draw_rectangle", {Num(-2), Num(-2), Num(700), Num(500), Num(0)})) + KvlText_Op("exit.i");
    const int c = Vantor_AddCode(writer, step + draw, false);
    WriterObject painter;
    painter.name = "o_painter";
    painter.events = {{EVENT_STEP, 0, c}, {EVENT_DRAW, 0, c + 1}};
    Vantor_AddOneRoom(writer, {painter});
}

// dir + "/frames", emptied; "" when it cannot be made.
inline std::string OverlayPainter_Frames(const std::string& dir)
{
    const std::string frames = dir + "/frames";
    return std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()) == 0 ? frames : std::string();
}
