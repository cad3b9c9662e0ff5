// Debug drawing of a world and of one instance's fixtures and joints, in
// room pixels with the engine's primitives. The world's picture walks the
// bodies itself in the library's order and colours, drawing each logical
// fixture once (a fan of pieces as its hull, a chain by one of its two
// vertex orders).
#include "Files/Physics/PhysicsState.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"

#include <algorithm>

namespace {

// The library's callbacks in pixels; a library colour replaces the drawing
// colour's red, green and blue for the one primitive.
class DebugDrawer : public b2Draw {
public:
    // The factor is pixels per metre, the inverse of the world's pixelsToMetres. Callers pass
    // world coordinates in metres and the scaling happens inside the callbacks.
    explicit DebugDrawer(float factor) : m_k(factor) {}
    void DrawPolygon(const b2Vec2* vs, int32 count, const b2Color& c) override
    {
        const uint32_t saved = Use(c);
        // The modulo closes the outline: four vertices give the edges 0-1, 1-2, 2-3 and 3-0.
        for (int32 i = 0; i < count; ++i) {
            const b2Vec2 a = vs[i], b = vs[(i + 1) % count];
            Draw_Line(a.x * m_k, a.y * m_k, b.x * m_k, b.y * m_k);
        }
        Restore(saved);
    }
    void DrawSolidPolygon(const b2Vec2* vs, int32 count, const b2Color& c) override
    {
        const uint32_t saved = Use(c);
        // Read after Use, so that the triangles get the library's colour and not the one saved for
        // later.
        const uint32_t col = Draw_State().colour;
        // Fills the polygon as a fan around vertex 0, which is right for convex outlines. Five
        // vertices give the triangles 0-1-2, 0-2-3 and 0-3-4; fewer than three draw nothing.
        for (int32 i = 1; i + 1 < count; ++i)
            Draw_TriangleColour(vs[0].x * m_k, vs[0].y * m_k, vs[i].x * m_k, vs[i].y * m_k, vs[i + 1].x * m_k, vs[i + 1].y * m_k,
                                col, col, col, false);
        Restore(saved);
    }
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& c) override
    {
        const uint32_t saved = Use(c);
        Ellipse(centre, radius, true);
        Restore(saved);
    }
    // The axis argument is left unnamed and unused, so no line shows how far the circle has
    // turned.
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& c) override
    {
        const uint32_t saved = Use(c);
        Ellipse(centre, radius, false);
        Restore(saved);
    }
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& c) override
    {
        const uint32_t saved = Use(c);
        Draw_Line(p1.x * m_k, p1.y * m_k, p2.x * m_k, p2.y * m_k);
        Restore(saved);
    }
    void DrawTransform(const b2Transform& xf) override
    {
        // The axes are 0.4 metres long, so their size in pixels follows the scale: 4 pixels when a
        // pixel is 0.1 metres.
        const float k = m_k, len = 0.4f;
        const b2Vec2 p = xf.p, px = p + len * xf.q.GetXAxis(), py = p + len * xf.q.GetYAxis();
        // Colours carry red in the low byte, so 0x0000FF is red for the x axis and 0xFF0000 is
        // blue for the y axis. They are passed with each line, which leaves the drawing colour
        // untouched and needs no Restore. The state's alpha is divided by 255 to give a fraction.
        const uint32_t red = Draw_ColourWithAlpha(0x0000FF, Draw_State().alpha / 255.0f);
        const uint32_t blue = Draw_ColourWithAlpha(0xFF0000, Draw_State().alpha / 255.0f);
        Draw_LineColour(p.x * k, p.y * k, px.x * k, px.y * k, red, red);
        Draw_LineColour(p.x * k, p.y * k, py.x * k, py.y * k, blue, blue);
    }
    // b2Draw declares this pure virtual, so it needs a body even though points are not drawn.
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

private:
    void Ellipse(const b2Vec2& centre, float radius, bool outline)
    {
        const float cx = centre.x * m_k, cy = centre.y * m_k, r = radius * m_k;
        const uint32_t col = Draw_State().colour;
        Draw_Ellipse(cx - r, cy - r, cx + r, cy + r, col, col, outline);
    }
    // Maps a colour part to a byte: 0.5 gives 128 and 0.9 gives 230. Parts must stay below 1, as
    // 1.0 gives 256, which the mask turns into 0; the colours used in this file do.
    static uint32_t Byte(float v) { return uint32_t(int32_t(v * 256.0f)) & 0xFF; }
    static uint32_t Use(const b2Color& c)
    {
        // The old colour is returned to the caller, who must pass it to Restore once the primitive
        // is drawn, or the script's own drawing would go on in the library's colour.
        const uint32_t saved = Draw_State().colour;
        Draw_SetColour(Byte(c.r) | Byte(c.g) << 8 | Byte(c.b) << 16);
        return saved;
    }
    // Only the lower 24 bits go back, the same bits that Use replaced.
    static void Restore(uint32_t saved) { Draw_SetColour(saved & 0xFFFFFF); }
    float m_k;
};

// One logical fixture as the library draws a shape, in world terms.
void DrawLogical(DebugDrawer& d, const PhysicsLogicalFixture& f, const b2Transform& xf, const b2Color& c)
{
    // Without a piece there is no shape to read, and pieces[0] below would be out of range.
    if (f.pieces.empty()) return;
    const b2Shape* shape = f.pieces[0]->GetShape();
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        d.DrawSolidCircle(b2Mul(xf, circle->m_p), circle->m_radius, xf.q.GetXAxis(), c);
        break;
    }
    case b2Shape::e_edge: {
        const auto* edge = static_cast<const b2EdgeShape*>(shape);
        d.DrawSegment(b2Mul(xf, edge->m_vertex1), b2Mul(xf, edge->m_vertex2), c);
        break;
    }
    case b2Shape::e_chain: {
        const auto* chain = static_cast<const b2ChainShape*>(shape);
        b2Vec2 v1 = b2Mul(xf, chain->m_vertices[0]);
        for (int32 i = 1; i < chain->m_count; ++i) {
            const b2Vec2 v2 = b2Mul(xf, chain->m_vertices[i]);
            // Each vertex but the last gets a small circle as its segment is drawn, so four
            // vertices give three segments and three circles. The radius of 0.05 is in metres and
            // scales like the rest.
            d.DrawSegment(v1, v2, c);
            d.DrawCircle(v1, 0.05f, c);
            v1 = v2;
        }
        break;
    }
    case b2Shape::e_polygon: {
        std::vector<b2Vec2> vs;
        // A fixture split into several pieces keeps its whole outline in hull, in body
        // coordinates, and is drawn from that so the inner cuts do not show. With an empty hull
        // the first piece supplies the corners.
        if (!f.hull.empty()) {
            for (const b2Vec2& v : f.hull) vs.push_back(b2Mul(xf, v));
        } else {
            const auto* poly = static_cast<const b2PolygonShape*>(shape);
            for (int32 i = 0; i < poly->m_count; ++i) vs.push_back(b2Mul(xf, poly->m_vertices[i]));
        }
        d.DrawSolidPolygon(vs.data(), int32(vs.size()), c);
        break;
    }
    default: break;
    }
}

void DrawJoint(DebugDrawer& d, b2Joint* joint)
{
    const b2Vec2 x1 = joint->GetBodyA()->GetTransform().p, x2 = joint->GetBodyB()->GetTransform().p;
    const b2Vec2 p1 = joint->GetAnchorA(), p2 = joint->GetAnchorB();
    const b2Color c(0.5f, 0.8f, 0.8f);
    // A rope can report the type e_distanceJoint, so the type alone does not tell the two apart. A
    // rope is left to the last branch and drawn like a general joint.
    const bool rope = PhysicsJoint_IsRope(joint);
    if (joint->GetType() == e_distanceJoint && !rope) {
        d.DrawSegment(p1, p2, c);
    } else if (joint->GetType() == e_pulleyJoint) {
        auto* pulley = static_cast<b2PulleyJoint*>(joint);
        const b2Vec2 s1 = pulley->GetGroundAnchorA(), s2 = pulley->GetGroundAnchorB();
        d.DrawSegment(s1, p1, c);
        d.DrawSegment(s2, p2, c);
        d.DrawSegment(s1, s2, c);
    } else if (joint->GetType() != e_mouseJoint) {
        // Reached by all types not handled above except the mouse joint, which draws nothing. The
        // lines run from one body's origin through both anchors to the other body's origin.
        d.DrawSegment(x1, p1, c);
        d.DrawSegment(p1, p2, c);
        d.DrawSegment(x2, p2, c);
    }
}

void WorldDrawDebug(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int32_t flags = Arg_GetInt32(args, 0);
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("The current room does not have a physics world representation");
        return;
    }
    PhysicsSimulation* sim = w->simulation;
    DebugDrawer d(1.0f / w->pixelsToMetres);
    b2World& world = *sim->world;
    // The argument is a bit mask: 1 shapes, 2 joints, 4 centre of mass axes, 8 bounding boxes, so
    // 3 draws shapes and joints. Bit 8 is handled before bit 4, which puts the axes on top of the
    // boxes.
    if (flags & 1) {
        for (b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
            const b2Transform& xf = b->GetTransform();
            b2Color c;
            // The first match decides, so a disabled static body gets the disabled colour. The
            // sleeping colour is only reached by dynamic bodies.
            if (!b->IsEnabled()) c = b2Color(0.5f, 0.5f, 0.3f);
            else if (b->GetType() == b2_staticBody) c = b2Color(0.5f, 0.9f, 0.5f);
            else if (b->GetType() == b2_kinematicBody) c = b2Color(0.5f, 0.5f, 0.9f);
            else if (!b->IsAwake()) c = b2Color(0.6f, 0.6f, 0.6f);
            else c = b2Color(0.9f, 0.7f, 0.7f);
            // Each logical fixture once, in the order of its first piece.
            std::vector<const PhysicsLogicalFixture*> done;
            for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
                // The user data of each Box2D fixture leads back to the logical fixture it is a
                // piece of. Fixtures without it are skipped, and the done list stops a fixture of
                // several pieces from being drawn once per piece.
                const auto* logical = reinterpret_cast<const PhysicsLogicalFixture*>(f->GetUserData().pointer);
                if (!logical || std::find(done.begin(), done.end(), logical) != done.end()) continue;
                done.push_back(logical);
                DrawLogical(d, *logical, xf, c);
            }
        }
    }
    if (flags & 2)
        for (b2Joint* j = world.GetJointList(); j; j = j->GetNext()) DrawJoint(d, j);
    if (flags & 8) {
        const b2Color c(0.9f, 0.3f, 0.9f);
        for (b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
            // Box2D gives a disabled body no broad-phase proxies, so GetAABB would have no box to
            // return for it.
            if (!b->IsEnabled()) continue;
            // Here the actual pieces are walked and not the logical fixtures, since each child
            // shape has a box of its own; a chain has one for each edge.
            for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
                for (int32 i = 0; i < f->GetShape()->GetChildCount(); ++i) {
                    const b2AABB aabb = f->GetAABB(i);
                    const b2Vec2 vs[4] = {aabb.lowerBound, b2Vec2(aabb.upperBound.x, aabb.lowerBound.y), aabb.upperBound,
                                          b2Vec2(aabb.lowerBound.x, aabb.upperBound.y)};
                    d.DrawPolygon(vs, 4, c);
                }
        }
    }
    if (flags & 4)
        for (b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
            // A copy, so that its position can be replaced with the centre of mass. The axes keep
            // the body's rotation, and the body itself is not moved.
            b2Transform xf = b->GetTransform();
            xf.p = b->GetWorldCenter();
            d.DrawTransform(xf);
        }
}

void SelfDrawDebug(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    PhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Error_Raise("The current room does not have a physics world representation");
        return;
    }
    PhysicsObject* o = Physics_ObjectOf(self);
    // An instance without a body is no error here: there is just nothing to draw.
    if (!o || !o->body) return;
    const float k = 1.0f / w->pixelsToMetres;
    b2Body* b = o->body;
    const b2Transform& xf = b->GetTransform();
    // This picture uses the script's current colour throughout, so nothing has to be saved or
    // restored.
    const uint32_t col = Draw_State().colour;
    std::vector<const PhysicsLogicalFixture*> done;
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
        const auto* logical = reinterpret_cast<const PhysicsLogicalFixture*>(f->GetUserData().pointer);
        if (!logical || logical->pieces.empty() || std::find(done.begin(), done.end(), logical) != done.end()) continue;
        done.push_back(logical);
        const b2Shape* shape = logical->pieces[0]->GetShape();
        // Circles and polygons are drawn as outlines. Edge and chain shapes match neither branch
        // and leave no mark.
        if (shape->GetType() == b2Shape::e_circle) {
            const auto* circle = static_cast<const b2CircleShape*>(shape);
            const b2Vec2 c = b2Mul(xf, circle->m_p);
            const float r = circle->m_radius * k;
            Draw_Ellipse(c.x * k - r, c.y * k - r, c.x * k + r, c.y * k + r, col, col, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            std::vector<b2Vec2> vs;
            // The corners stay in body coordinates here; the loop below moves each one into the
            // world and then scales it to pixels.
            if (!logical->hull.empty()) vs = logical->hull;
            else {
                const auto* poly = static_cast<const b2PolygonShape*>(shape);
                vs.assign(poly->m_vertices, poly->m_vertices + poly->m_count);
            }
            for (size_t i = 0; i < vs.size(); ++i) {
                const b2Vec2 a = b2Mul(xf, vs[i]), c = b2Mul(xf, vs[(i + 1) % vs.size()]);
                Draw_Line(a.x * k, a.y * k, c.x * k, c.y * k);
            }
        }
    }
    // These are the joints attached to this body, so a joint between two instances is drawn again
    // when the other one makes the same call.
    for (b2JointEdge* e = b->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        const b2Vec2 a = k * j->GetAnchorA(), bb = k * j->GetAnchorB();
        switch (j->GetType()) {
        case e_revoluteJoint:
            // A small cross marks the pivot. The anchor is already in pixels, so the 2 is in
            // pixels too and the cross keeps its size at any scale: at (100, 50) it spans 98 to
            // 102 and 48 to 52.
            Draw_Line(a.x - 2, a.y - 2, a.x + 2, a.y + 2);
            Draw_Line(a.x - 2, a.y + 2, a.x + 2, a.y - 2);
            break;
        case e_prismaticJoint: {
            // The line ends at the position of the calling body, whichever side of the joint it is
            // on, but starts at anchor A in both cases.
            const b2Vec2 origin = k * b->GetPosition();
            Draw_Line(a.x, a.y, origin.x, origin.y);
            break;
        }
        case e_distanceJoint:
            // A rope draws nothing here, unlike in the world's picture.
            if (!PhysicsJoint_IsRope(j)) Draw_Line(a.x, a.y, bb.x, bb.y);
            break;
        case e_pulleyJoint: {
            auto* p = static_cast<b2PulleyJoint*>(j);
            const b2Vec2 ga = k * p->GetGroundAnchorA(), gb = k * p->GetGroundAnchorB();
            // Only this body's own side of the pulley is drawn, followed by the line that joins
            // the two ground anchors.
            if (j->GetBodyA() == b) Draw_Line(a.x, a.y, ga.x, ga.y);
            else Draw_Line(bb.x, bb.y, gb.x, gb.y);
            Draw_Line(ga.x, ga.y, gb.x, gb.y);
            break;
        }
        default: break;
        }
    }
}

} // namespace

// Both rows stand after the unnamed namespace has closed. Inside it their names would be local to
// this source file, and the extern declarations that the registration relies on would not find
// them.
extern const BuiltinFunction kPhysicsWorldDrawDebugRow = {"physics_world_draw_debug", WorldDrawDebug, 1};
extern const BuiltinFunction kPhysicsDrawDebugRow = {"physics_draw_debug", SelfDrawDebug, 0};
