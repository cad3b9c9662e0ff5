// Scripts reading and writing the instance built-in variables: conversions,
// the motion pair kept in step, the box and sprite values, paths and
// timelines, flags, layers, physics values of instances without a body, and
// the read-only errors.
#include "BuiltinScriptFixture.h"

namespace instance_variables_test {
namespace {

// Every test starts with one instance of object 0 at (100, 100) in self. Do runs a script on it
// and answers text made of the result's kind and value, such as "number:270" or "ref:ref path -1",
// so one string compare checks both the kind and the value. Object 0 is set up and the load
// finished before the instance is made.
struct InstanceVariables : BuiltinScripts {
    CInstance* self = nullptr;
    void SetUp() override
    {
        BuiltinScripts::SetUp();
        Object(0);
        ASSERT_TRUE(ObjectType_FinishLoad());
        self = Make(0, 100, 100);
    }
    // What stmts changed stays in self, so a later Do in the same test goes on from there. With an
    // empty read, a run without an error answers "number:0"; a script error answers "error:" and
    // its message instead.
    std::string Do(const std::string& stmts, const std::string& read) { return Eval(Program(stmts, read), self); }
};

struct Case {
    const char* stmts;
    const char* read;
    const char* expected;
};

TEST_F(InstanceVariables, WritesAndReadsWithTheirConversionsAndSideEffects)
{
    // Sprite 3 is 32 x 16 with its origin at (4, 2), sprite 4 is 8 x 8 with its origin at (0, 0)
    // and five frames. The box rows follow from these numbers: at x = 100 the left side is 100 - 4
    // = 96 and the right side 96 + 32 = 128. With image_xscale -1 the origin edge lies at 104 and
    // the box reaches left to 104 - 32 = 72.
    Sprite(3, 32, 16, 4, 2);
    Sprite(4, 8, 8, 0, 0, SPRITE_COLLISION_BOX, 5);
    // Fractions are printed with two decimals, so the square root of 2 reads 1.41. Directions wrap
    // into one turn (725 - 720 = 5), and y grows downwards, so direction 90 at speed 2 gives
    // vspeed -2. Setting speed rescales the pair: 3 and 4 have length 5, and speed 10 makes them 6
    // and 8. An instance without a path record reads defaults that differ from a new record's
    // values, so writing path_speed turns path_scale from 1 to 0 and timeline_speed from -1 to 1.
    const Case cases[] = {
        // Motion: the two forms follow each other at once.
        {"direction=-90", "direction", "number:270"},
        {"direction=725", "direction", "number:5"},
        {"speed=2;direction=90", "hspeed", "number:0"},
        {"speed=2;direction=90", "vspeed", "number:-2"},
        {"speed=3;direction=-90", "vspeed", "number:3"},
        {"hspeed=0;vspeed=3", "direction", "number:270"},
        {"hspeed=0;vspeed=3", "speed", "number:3"},
        {"hspeed=1;vspeed=-1", "direction", "number:45"},
        {"hspeed=1;vspeed=-1", "speed", "number:1.41"},
        {"hspeed=-2", "direction", "number:180"},
        {"direction=180;speed=2;speed=5", "hspeed", "number:-5"},   // speed keeps the direction
        {"direction=180;speed=2;speed=5", "direction", "number:180"},
        {"hspeed=3;vspeed=4;speed=10", "hspeed", "number:6"},
        {"hspeed=3;vspeed=4;speed=10", "vspeed", "number:8"},
        {"friction=0.25", "friction", "number:0.25"},
        {"gravity=2;gravity_direction=180", "gravity_direction", "number:180"},
        {"xstart=7;ystart=8", "ystart", "number:8"},
        {"xprevious=1.5", "xprevious", "number:1.50"},
        // Alarms: truncated, out-of-range index is alarm 0.
        {"alarm[0]=2.9", "alarm[0]", "number:2"},
        {"alarm[0]=-2.9", "alarm[0]", "number:-2"},
        {"alarm[12]=6", "alarm[0]", "number:6"},
        // Flags: single-rounded, non-zero sets.
        {"visible=0.4", "visible", "number:0"},
        {"visible=-1", "visible", "number:1"},
        {"persistent=1", "persistent", "number:1"},
        {"solid=0.6", "solid", "number:1"},
        {"timeline_running=0.6", "timeline_running", "number:1"},
        {"timeline_running=0.5", "timeline_running", "number:0"},   // 0.5 rounds to even 0
        {"timeline_loop=2", "timeline_loop", "number:1"},
        {"timeline_loop=-3", "timeline_loop", "number:0"},
        // Sprite and image.
        {"sprite_index=3", "sprite_index", "ref:ref sprite 3"},
        {"sprite_index=3;image_xscale=2", "sprite_width", "number:64"},
        {"sprite_index=3;image_yscale=-0.5", "sprite_height", "number:-8"},
        {"sprite_index=3;image_xscale=3", "sprite_xoffset", "number:12"},
        {"sprite_index=3", "sprite_yoffset", "number:2"},
        {"sprite_index=99", "sprite_width", "number:0"},
        {"sprite_index=4", "image_number", "number:5"},
        {"image_index=3;sprite_index=4", "image_index", "number:3"},
        {"image_index=7;sprite_index=4", "image_index", "number:0"},   // beyond the frames: back to 0
        {"image_single=-1", "image_speed", "number:1"},
        {"image_index=2;image_single=-1", "image_index", "number:2"},
        {"image_single=3", "image_index", "number:3"},
        {"image_single=3", "image_speed", "number:0"},
        {"image_single=3", "image_single", "number:3"},
        {"image_speed=0.5", "image_single", "number:-1"},
        {"image_angle=30.5", "image_angle", "number:30.50"},
        {"image_alpha=0.25", "image_alpha", "number:0.25"},
        {"image_blend=255", "image_blend", "number:255"},
        {"mask_index=3", "mask_index", "ref:ref sprite 3"},
        // Box of sprite 3 (32 x 16, origin 4, 2) at 100, 100.
        {"sprite_index=3", "bbox_left", "number:96"},
        {"sprite_index=3", "bbox_right", "number:128"},
        {"sprite_index=3", "bbox_top", "number:98"},
        {"sprite_index=3", "bbox_bottom", "number:114"},
        {"sprite_index=3;image_xscale=-1", "bbox_left", "number:72"},
        {"sprite_index=3;x=0", "bbox_left", "number:-4"},
        {"mask_index=4;sprite_index=3", "bbox_right", "number:108"},   // the mask decides
        // Paths and timelines: the record is made on the first write.
        {"", "path_scale", "number:1"},
        {"", "path_speed", "number:0"},
        {"", "path_index", "ref:ref path -1"},
        {"", "timeline_position", "number:-1"},
        {"", "timeline_speed", "number:-1"},
        {"", "timeline_index", "ref:ref timeline -1"},
        {"path_speed=2", "path_scale", "number:0"},
        {"path_speed=2", "path_speed", "number:2"},
        {"path_speed=2", "timeline_speed", "number:1"},
        {"path_position=1.5", "path_position", "number:1"},
        {"path_position=-0.5", "path_position", "number:0"},
        {"path_positionprevious=0.25", "path_positionprevious", "number:0.25"},
        {"path_orientation=45", "path_orientation", "number:45"},
        {"path_endaction=2.6", "path_endaction", "number:3"},
        {"timeline_index=4", "timeline_index", "ref:ref timeline 4"},
        {"timeline_position=12.5", "timeline_position", "number:12.50"},
        {"timeline_speed=-1", "timeline_speed", "number:-1"},
        // Identity and the values that do not depend on the instance.
        {"", "object_index", "ref:ref object 0"},
        {"", "in_collision_tree", "number:0"},
        {"", "managed", "number:0"},
        {"", "collision_space", "number:0"},
        {"", "iap_data", "ref:ref ds_map -1"},
        {"", "webgl_enabled", "number:1"},
        {"", "display_aa", "number:0"},
        {"", "delta_time", "number:0"},
        {"", "in_sequence", "number:0"},
        {"", "on_ui_layer", "number:0"},
        {"", "sequence_instance", "undefined:undefined"},
        {"drawn_by_sequence=0", "drawn_by_sequence", "bool:0"},
        // A layer id that names no layer: stored, the instance on none.
        {"layer=5", "layer", "ref:ref layer -1"},
        {"depth=-20", "depth", "number:-20"},
        {"image_xscale=2", "image_xscale", "number:2"},
        {"x=3.5;y=-2", "y", "number:-2"},
    };
    for (const Case& c : cases) {
        // The trace names the row by its statements and its read value, since all rows fail on the
        // same line.
        SCOPED_TRACE(std::string(c.stmts) + " / " + c.read);
        // A fresh instance for every case.
        self = Make(0, 100, 100);
        // The statements and the read run in one script on the same instance, so the read sees any
        // value derived from the writes, such as the box after a new sprite.
        EXPECT_EQ(Do(c.stmts, c.read), c.expected);
    }
}

TEST_F(InstanceVariables, ReadOnlyVariablesRefuseWrites)
{
    // The phy_ names in this list get the same message as the others although the instance has no
    // body: for them being read-only counts first. The writable phy_ variables answer with other
    // errors, which PhysicsValuesWithoutABody checks.
    for (const char* name : {"in_collision_tree", "object_index", "id", "managed", "collision_space", "bbox_left",
                             "bbox_right", "bbox_top", "bbox_bottom", "image_number", "sprite_width",
                             "sprite_height", "sprite_xoffset", "sprite_yoffset", "path_index", "async_load",
                             "event_data", "iap_data", "display_aa", "delta_time", "webgl_enabled",
                             "on_ui_layer", "in_sequence", "sequence_instance", "phy_mass", "phy_inertia",
                             "phy_com_x", "phy_com_y", "phy_speed", "phy_dynamic", "phy_kinematic", "phy_sleeping",
                             "phy_position_xprevious", "phy_position_yprevious", "phy_collision_points",
                             "phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"}) {
        SCOPED_TRACE(name);
        // The expected message ends with the variable's name and a line break; both are part of
        // the compared text.
        EXPECT_EQ(Do(std::string(name) + "=1", ""), std::string("error:unable to set built in variable ") + name + "\n");
    }
}

TEST_F(InstanceVariables, SettersRaiseTheirErrorsAndKeepTheOldValue)
{
    // The first assignment goes through and the second raises the error, so 10 must still be in
    // the field afterwards. A setter that stored the value before testing it would leave a NaN
    // here.
    EXPECT_EQ(Do("image_angle=10;image_angle=@NaN", ""), "error:Attempting to set image angle to NaN");
    EXPECT_EQ(self->imageAngle, 10.0f);
    // The flag alone makes the depth setter refuse; no UI layer has to exist. The depth stays at
    // the 0 the instance was made with.
    self->flags |= INSTANCE_UI_SPACE1;
    EXPECT_EQ(Do("depth=3", ""), "error:Can't set depth on instance on ui layers");
    EXPECT_EQ(self->depth, 0.0f);
}

TEST_F(InstanceVariables, AnInfiniteBoundIsAnError)
{
    // With the origin at 16 the y sides stay finite, 100 - 16 = 84 and 84 + 32 = 116, and they
    // appear so in the message. Only the infinite x scale spoils the box: left is 100 - 16 x
    // infinity.
    Sprite(1, 32, 32, 16, 16);
    // right = scale x width + left: infinity minus infinity, a NaN.
    const std::string expected = "error:Attempting to set Instance id " + std::to_string(self->id) +
                                 " with Object Index 0 (obj0) with invalid bound top 84.000000 bottom 116.000000 "
                                 "left -inf right ";
    const std::string got = Do("sprite_index=1;image_xscale=@infinity", "bbox_left");
    // The fixed part is compared up to "right ". A NaN may be printed with or without a sign, so
    // the next check only looks for "nan" and the line break at the end.
    EXPECT_EQ(got.substr(0, expected.size()), expected);
    EXPECT_NE(got.find("nan\n"), std::string::npos) << got;
}

TEST_F(InstanceVariables, BoxAndMovedListFollowOnlyRealChanges)
{
    // A 32 x 32 sprite with its origin in the middle puts the box of an instance at 100 from 84 to
    // 116 on both axes.
    Sprite(1, 32, 32, 16, 16);
    EXPECT_EQ(Do("sprite_index=1", "bbox_left"), "number:84");
    EXPECT_EQ(Do("", "bbox_right"), "number:116");
    // With inclusive boxes the right and bottom sides name the last pixel covered, 116 - 1 = 115,
    // while left and top stay at 84. The setting is global, so it is switched back further down in
    // this test.
    InstanceGeometry_SetInclusiveBoxes(true);
    // The box was already worked out by the reads above. Marking it stale makes the next read take
    // it again under the new setting.
    self->flags |= INSTANCE_BBOX_DIRTY;
    EXPECT_EQ(Do("", "bbox_right"), "number:115");
    EXPECT_EQ(Do("", "bbox_bottom"), "number:115");
    EXPECT_EQ(Do("", "bbox_top"), "number:84");

    // Setting a scale to its current value neither marks the box nor moves
    // (a solid instance is one the collision pass follows).
    self->flags |= INSTANCE_SOLID;
    // The sprite change above may have queued the instance already. Taking it off the moved list
    // gives the next checks a known start, so that an owner found later can only come from the
    // scale write.
    InstanceLink_Unlink(&self->movedLink);
    EXPECT_EQ(Do("image_xscale=1", ""), "number:0");
    // The flag is clear at this point because the box reads above brought the box up to date, and
    // writing the scale it already has must leave it clear.
    EXPECT_FALSE(self->flags & INSTANCE_BBOX_DIRTY);
    EXPECT_EQ(self->movedLink.owner, nullptr);
    EXPECT_EQ(Do("image_xscale=2", ""), "number:0");
    // The write only marks the box and queues the instance. The box itself is taken again by the
    // read below: 100 - 2 x 16 = 68.
    EXPECT_TRUE(self->flags & INSTANCE_BBOX_DIRTY);
    EXPECT_NE(self->movedLink.owner, nullptr);
    EXPECT_EQ(Do("", "bbox_left"), "number:68");

    // A rotated box covers the turned rectangle.
    InstanceGeometry_SetInclusiveBoxes(false);
    // The sprite is square and turns about its middle, so a quarter turn lays it onto itself and
    // the sides are 84 and 116 again.
    EXPECT_EQ(Do("image_xscale=1;image_angle=90", "bbox_left"), "number:84");
    EXPECT_EQ(Do("", "bbox_bottom"), "number:116");

    // A change of depth queues the instance for its layer move once.
    EXPECT_EQ(Do("depth=5;depth=5", ""), "number:0");
    EXPECT_TRUE(InstanceArray_Contains(&Instance_DeferredDepth, self));
    // The depth list is global, so the count also shows that nothing else was waiting in it. The
    // second depth=5 must not add another entry.
    EXPECT_EQ(Instance_DeferredDepth.count, 1);
}

TEST_F(InstanceVariables, MotionValuesInSinglePrecision)
{
    // The fields are read directly here, because the script text keeps only two decimals and would
    // hide a small error.
    EXPECT_EQ(Do("hspeed=1;vspeed=-1", ""), "number:0");
    EXPECT_NEAR(self->speed, 1.41421f, 1e-5f);
    EXPECT_EQ(self->direction, 45.0f);
    // Within 0.0001 of a whole number the values snap to it.
    EXPECT_EQ(Do("speed=2;direction=90", ""), "number:0");
    // In floating point the cosine of 90 degrees comes out as a tiny number and not as 0. The
    // exact compares hold only because of the snapping.
    EXPECT_EQ(self->hspeed, 0.0f);
    EXPECT_EQ(self->vspeed, -2.0f);
    EXPECT_EQ(Do("direction=30;speed=2", ""), "number:0");
    // 2 x cos 30 is 1.7320508, far from a whole number, so it is not snapped and needs a
    // tolerance. 2 x sin 30 is 1, so vspeed is exactly -1.
    EXPECT_NEAR(self->hspeed, 1.7320508f, 1e-5f);
    EXPECT_EQ(self->vspeed, -1.0f);
}

TEST_F(InstanceVariables, IdReadsAsAReferenceToTheInstance)
{
    // The id reads as a reference and not as a plain number, so its text carries the kind "ref
    // instance" before the number.
    EXPECT_EQ(Do("", "id"), "ref:ref instance " + std::to_string(self->id));
}

TEST_F(InstanceVariables, InstanceValuesFromTheHostHooks)
{
    BuiltinHostHooks hooks{};
    hooks.deltaTime = [] { return int64_t(16667); };
    hooks.displayAA = [] { return int32_t(12); };
    BuiltinVariables_SetHostHooks(&hooks);
    // The map id is kept outside the instance and outlives the test, so the last line sets it back
    // to -1.
    BuiltinVariables_SetAsyncLoadMap(7);
    EXPECT_EQ(Do("", "delta_time"), "number:16667");
    EXPECT_EQ(Do("", "display_aa"), "number:12");
    EXPECT_EQ(Do("", "async_load"), "ref:ref ds_map 7");
    BuiltinVariables_SetAsyncLoadMap(-1);
}

// Physics values of an instance without a body read undefined; writes are
// refused with the object's name, or for want of a world when the room has none.
TEST_F(InstanceVariables, PhysicsValuesWithoutABody)
{
    // Writing one of these without a body gives an error that names the object, whether or not the
    // room has a physics world.
    const char* body[] = {"phy_rotation", "phy_angular_velocity", "phy_angular_damping", "phy_linear_damping",
                          "phy_bullet", "phy_fixed_rotation", "phy_active"};
    // Positions and speeds need the room's world, so their setters complain about the room and not
    // about the object.
    const char* world[] = {"phy_position_x", "phy_position_y", "phy_linear_velocity_x", "phy_linear_velocity_y",
                           "phy_speed_x", "phy_speed_y"};
    const char* readOnly[] = {"phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed", "phy_dynamic",
                              "phy_kinematic", "phy_sleeping", "phy_position_xprevious", "phy_position_yprevious",
                              "phy_collision_points", "phy_collision_x", "phy_col_normal_y"};
    for (const char* n : body) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Do("", n), "undefined:undefined");
        EXPECT_EQ(Do(std::string(n) + "=1", ""),
                  "error:Can not set the physics property for object \"obj0\", as physics have not been enabled "
                  "for this object.");
    }
    for (const char* n : world) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Do("", n), "undefined:undefined");
        EXPECT_EQ(Do(std::string(n) + "=1", ""),
                  "error:Can not set any physics properties as physics has not been in this room.");
    }
    // Reading gives undefined and no error for these too; their refused writes are covered by
    // ReadOnlyVariablesRefuseWrites.
    for (const char* n : readOnly) EXPECT_EQ(Do("", n), "undefined:undefined") << n;
    // Without a current room the world setters do nothing.
    Room_Current = nullptr;
    RValue v = RValue_Number(3);
    // The value stored under a name in the map is its row in the builtins table, which is how the
    // setter is reached here without running a script.
    const int row = NameMap_Find(g_VarNames.builtinNameMap, "phy_position_x")->value;
    // The setter reports success and raises nothing. This is an EXPECT and not an ASSERT, so that
    // a failure still reaches the line that puts the room back.
    EXPECT_TRUE(g_VarNames.builtins[row].setter(self, ARRAY_INDEX_NONE, &v));
    Room_Current = &room;
}

} // namespace
} // namespace instance_variables_test
