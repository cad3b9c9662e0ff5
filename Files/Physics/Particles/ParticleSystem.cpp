// The particle solver: neighbours found through cells one diameter wide
// (particles sorted by cell), pressure and damping between neighbours and
// against fixtures, the optional solvers that particle and group flags turn
// on, a velocity limit of one diameter a step, and collision with fixtures by
// a ray along each particle's motion over the step, whose reaction goes onto
// the bodies.
#include "Files/Physics/Particles/ParticleSystem.h"
#include "Files/Physics/PhysicsState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>

namespace {

constexpr float kStride = 0.75f;            // lattice spacing and mass, in diameters
constexpr float kMinWeight = 1.0f;          // contact weight below which there is no pressure
constexpr float kMaxPressure = 0.25f;       // of the critical pressure
constexpr float kMaxForce = 0.5f;           // of the critical velocity (tension)
constexpr float kTensionPressure = 0.2f, kTensionNormal = 0.2f;
// Particles with either flag build up no pressure of their own in SolvePressure; SolvePowder and
// SolveTensile push them instead.
constexpr uint32_t kNoPressure = PARTICLE_POWDER | PARTICLE_TENSILE;
constexpr int64_t kCellLimit = int64_t(1) << 30;

bool Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// A coordinate's cell, kept in range (a non-finite coordinate is cell 0).
int64_t Cell(float v, float inverse)
{
    const double c = std::floor(double(v) * double(inverse));
    // Only NaN differs from itself. An infinity goes on to the clamp and ends in an outermost
    // cell.
    if (!(c == c)) return 0;
    // The clamp must come before the cast, because converting a double that doesn't fit the
    // integer type is undefined.
    return int64_t(std::clamp(c, double(-kCellLimit), double(kCellLimit)));
}

// The row sits above the column, so sorted keys run along a row before going to the next, and
// neighbours in a row have consecutive keys. Adding kCellLimit keeps negative cells in order:
// column -1 sorts just before column 0.
uint64_t Key(int64_t cx, int64_t cy) { return uint64_t(cy + kCellLimit) << 31 | uint64_t(cx + kCellLimit); }

// The distance from p to the child of the fixture and the direction away
// from the shape (inside a polygon: negative distance).
void Distance(const b2Fixture* fixture, int32 child, b2Vec2 p, float* distance, b2Vec2* normal)
{
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    // Measures to the nearest point of a segment in world space. The result has no inside, so the
    // distance is never negative and the normal points to whichever side p is on.
    auto segment = [&](b2Vec2 v1, b2Vec2 v2) {
        const b2Vec2 a = b2Mul(xf, v1), b = b2Mul(xf, v2);
        const b2Vec2 e = b - a;
        const float l2 = e.LengthSquared();
        // A segment of no length gives t 0, which makes it the point a instead of a division by
        // zero.
        float t = l2 > 0 ? b2Dot(p - a, e) / l2 : 0;
        t = std::clamp(t, 0.0f, 1.0f);
        const b2Vec2 d = p - (a + t * e);
        *distance = d.Length();
        *normal = *distance > 0 ? (1.0f / *distance) * d : b2Vec2(0, 0);
    };
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(shape);
        // The distance is negative inside the circle. At the exact centre there is no direction,
        // so the normal is zero.
        const b2Vec2 d = p - b2Mul(xf, c->m_p);
        const float l = d.Length();
        *distance = l - c->m_radius;
        *normal = l > 0 ? (1.0f / l) * d : b2Vec2(0, 0);
        return;
    }
    case b2Shape::e_edge: {
        const auto* e = static_cast<const b2EdgeShape*>(shape);
        segment(e->m_vertex1, e->m_vertex2);
        return;
    }
    case b2Shape::e_chain: {
        const auto* c = static_cast<const b2ChainShape*>(shape);
        // Child i joins vertices i and i + 1; the wrap to 0 keeps the second index within the
        // array.
        const int32 i2 = child + 1 < c->m_count ? child + 1 : 0;
        segment(c->m_vertices[child], c->m_vertices[i2]);
        return;
    }
    case b2Shape::e_polygon: {
        const auto* poly = static_cast<const b2PolygonShape*>(shape);
        // The point is taken into the body's own coordinates, where the stored normals and
        // vertices can be used without turning each one.
        const b2Vec2 local = b2MulT(xf.q, p - xf.p);
        float most = -std::numeric_limits<float>::max();
        b2Vec2 mostNormal = local;
        for (int32 i = 0; i < poly->m_count; ++i) {
            // How far the point lies in front of this face. If the greatest of these isn't
            // positive, the point is inside the convex polygon, and that greatest value belongs to
            // the face it is least deep behind.
            const float dot = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (dot > most) {
                most = dot;
                mostNormal = poly->m_normals[i];
            }
        }
        if (most > 0) {
            b2Vec2 nearest = mostNormal;
            float nearest2 = most * most;
            for (int32 i = 0; i < poly->m_count; ++i) {
                const b2Vec2 d = local - poly->m_vertices[i];
                if (d.LengthSquared() < nearest2) {
                    nearest = d;
                    nearest2 = d.LengthSquared();
                }
            }
            *distance = std::sqrt(nearest2);
            *normal = b2Mul(xf.q, nearest);
            normal->Normalize();
        } else {
            *distance = most;
            *normal = b2Mul(xf.q, mostNormal);
        }
        return;
    }
    // Any other shape reports the greatest distance, so the caller's test against the diameter
    // never makes a contact of it.
    default:
        *distance = std::numeric_limits<float>::max();
        *normal = b2Vec2(0, 0);
        return;
    }
}

// Whether the fixture takes part: not a sensor, and of a chain that stands
// as two chains of opposite order, only the first (the ray test uses both).
bool Touchable(const b2Fixture* f)
{
    return !f->IsSensor();
}

// FindBodyContacts uses this so that a chain held as two opposite pieces gives a particle one
// contact and not two, which would double its weight. Fixtures without a logical fixture, and
// shapes other than chains, count as first.
bool FirstPiece(b2Fixture* f)
{
    const auto* logical = reinterpret_cast<const PhysicsLogicalFixture*>(f->GetUserData().pointer);
    return !logical || f->GetType() != b2Shape::e_chain || logical->pieces.empty() || logical->pieces[0] == f;
}

} // namespace

// ---- Shapes ---------------------------------------------------------------------------------

bool ParticleShape::Contains(b2Vec2 p) const
{
    if (circle) return b2DistanceSquared(p, centre) <= radius * radius;
    if (vertices.size() < 3) return false;
    // The polygon must be convex and wound so that (e.y, -e.x) points outwards. For the edge (0,0)
    // to (1,0) that is (0,-1), and the point (0.5, 0.5) gives -0.5, so it is inside. A point on an
    // edge counts as inside too.
    for (size_t i = 0; i < vertices.size(); ++i) {
        const b2Vec2 e = vertices[(i + 1) % vertices.size()] - vertices[i];
        const b2Vec2 n(e.y, -e.x);
        if (b2Dot(n, p - vertices[i]) > 0) return false;
    }
    return true;
}

// Returns false for a polygon without vertices and then leaves both corners unset, so they may be
// read only after a true result.
bool ParticleShape::Bounds(b2Vec2* lower, b2Vec2* upper) const
{
    if (circle) {
        *lower = centre - b2Vec2(radius, radius);
        *upper = centre + b2Vec2(radius, radius);
        return true;
    }
    if (vertices.empty()) return false;
    *lower = *upper = vertices[0];
    for (const b2Vec2& v : vertices) {
        *lower = b2Min(*lower, v);
        *upper = b2Max(*upper, v);
    }
    return true;
}

// Works the group's values out anew from its particles in two passes, since inertia and spin are
// taken about the centre and mean velocity that the first pass yields.
void ParticleGroup::Refresh(const ParticleSystem& s)
{
    const float m = s.Mass();
    mass = 0;
    centre.SetZero();
    linearVelocity.SetZero();
    for (int32_t i = first; i < last; ++i) {
        mass += m;
        centre += m * s.position[size_t(i)];
        linearVelocity += m * s.velocity[size_t(i)];
    }
    // An empty range keeps its zero centre and velocity instead of dividing by a zero mass.
    if (mass > 0) {
        centre *= 1 / mass;
        linearVelocity *= 1 / mass;
    }
    inertia = 0;
    angularVelocity = 0;
    for (int32_t i = first; i < last; ++i) {
        const b2Vec2 p = s.position[size_t(i)] - centre, v = s.velocity[size_t(i)] - linearVelocity;
        inertia += m * b2Dot(p, p);
        angularVelocity += m * b2Cross(p, v);
    }
    // Angular momentum over inertia. Two particles of mass 1 at x -1 and 1, moving at y -2 and 2,
    // give 4 / 2 = 2. A single particle has no inertia and keeps spin 0.
    if (inertia > 0) angularVelocity *= 1 / inertia;
}

// ---- Particles and groups ------------------------------------------------------------------

ParticleSystem::~ParticleSystem()
{
    // The system owns its groups: CreateGroup allocates them, and they are freed here, in
    // JoinGroups or in RemoveZombies.
    for (ParticleGroup* g : groups) delete g;
}

// Returns the new particle's index, or -1 when there is no room. The index holds only until the
// next Reorder, which renumbers particles.
int32_t ParticleSystem::CreateParticle(const ParticleDef& def)
{
    const size_t n = flags.size();
    // A maxCount of zero or less sets no limit.
    if (maxCount > 0 && int64_t(n) >= int64_t(maxCount)) return -1;
    if (n >= size_t(std::numeric_limits<int32_t>::max())) return -1;
    // Every array grows before any takes the particle: a growth that fails
    // leaves them all of one length.
    if (n == flags.capacity() || n == position.capacity() || n == velocity.capacity() || n == colour.capacity() ||
        n == userData.capacity() || n == group.capacity()) {
        // Capacity goes 16, 24, 36 and so on. Once all six reservations have succeeded, the
        // push_backs below have no need to allocate.
        const size_t grown = n < 16 ? 16 : n + n / 2;
        flags.reserve(grown);
        position.reserve(grown);
        velocity.reserve(grown);
        colour.reserve(grown);
        userData.reserve(grown);
        group.reserve(grown);
    }
    flags.push_back(def.flags);
    position.push_back(def.position);
    velocity.push_back(def.velocity);
    colour.push_back(def.colour);
    userData.push_back(def.userData);
    group.push_back(nullptr);
    return int32_t(n);
}

ParticleGroup* ParticleSystem::CreateGroup(const ParticleGroupDef& def, const ParticleShape& shape)
{
    const float stride = kStride * diameter;
    b2Transform xf;
    xf.Set(def.position, def.angle);
    // New particles go to the end of the arrays, so the group is the range from here to the count
    // after the loops.
    const int32_t first = Count();
    b2Vec2 lower, upper;
    std::map<std::pair<int64_t, int64_t>, int32_t> lattice;   // lattice point -> particle, for triads
    const bool triads = (def.flags & PARTICLE_ELASTIC) != 0;
    // A shape of no finite extent holds no lattice point.
    if (shape.Bounds(&lower, &upper) && Finite(lower) && Finite(upper) && stride > 0 && std::isfinite(stride)) {
        // The start is rounded down to a multiple of the stride, so lattice points fall on
        // multiples of it in the shape's own coordinates, whatever the shape's bounds.
        const double x0 = std::floor(double(lower.x) / stride) * stride, y0 = std::floor(double(lower.y) / stride) * stride;
        const double columns = (double(upper.x) - x0) / stride + 1, rows = (double(upper.y) - y0) / stride + 1;
        // The lattice is walked whole: a shape of more points than memory
        // would hold particles is refused.
        if (!(columns * rows < double(1 << 22))) throw std::bad_alloc();
        ParticleDef p;
        p.flags = def.flags;
        p.colour = def.colour;
        p.userData = def.userData;
        int64_t row = 0;
        for (float y = float(y0); y < upper.y; y += stride, ++row) {
            int64_t column = 0;
            for (float x = float(x0); x < upper.x; x += stride, ++column) {
                b2Vec2 at(x, y);
                if (!shape.Contains(at)) continue;
                // Contains needs the untransformed point, so the move into the world comes after
                // it. The spin velocity then uses the offset from def.position, the point the
                // group turns about.
                at = b2Mul(xf, at);
                p.position = at;
                p.velocity = def.linearVelocity + b2Cross(def.angularVelocity, at - def.position);
                // At maxCount this gives -1 and the walk simply goes on, so the group may hold
                // fewer particles than its shape has lattice points.
                const int32_t index = CreateParticle(p);
                if (index >= 0 && triads) lattice[{column, row}] = index;
            }
        }
    }
    auto* g = new ParticleGroup;
    g->first = first;
    g->last = Count();
    g->groupFlags = def.groupFlags;
    g->strength = def.strength;
    g->transform = xf;
    groups.push_back(g);
    for (int32_t i = g->first; i < g->last; ++i) group[size_t(i)] = g;
    // Springs between the neighbours of the new group; triangles of the
    // lattice for elastic groups.
    if (def.flags & PARTICLE_SPRING) {
        // Contacts cover the whole system, so only those with both ends in the new group become
        // springs, each with the present distance as its rest length. On the lattice, side
        // neighbours at 0.75 of a diameter are joined; diagonal ones at about 1.06 are too far
        // apart.
        FindContacts();
        for (const Contact& c : m_contacts)
            if (c.a >= first && c.b >= first)
                m_pairs.push_back({c.a, c.b, c.flags, def.strength, b2Distance(position[size_t(c.a)], position[size_t(c.b)])});
    }
    if (triads) {
        // A missing lattice point gives -1, which add refuses, so the rim of the shape needs no
        // special case.
        auto at = [&](int64_t cx, int64_t cy) {
            auto it = lattice.find({cx, cy});
            return it == lattice.end() ? -1 : it->second;
        };
        auto add = [&](int32_t a, int32_t b, int32_t c) {
            if (a < 0 || b < 0 || c < 0) return;
            const b2Vec2 pa = position[size_t(a)], pb = position[size_t(b)], pc = position[size_t(c)];
            // Corners are kept relative to the triangle's centre, so SolveElastic can compare
            // shapes wherever the triangle has moved.
            const b2Vec2 mid = (1.0f / 3) * (pa + pb + pc);
            m_triads.push_back({a, b, c, flags[size_t(a)] | flags[size_t(b)] | flags[size_t(c)], def.strength, pa - mid,
                                pb - mid, pc - mid});
        };
        for (const auto& [cell, index] : lattice) {
            const int32_t right = at(cell.first + 1, cell.second), down = at(cell.first, cell.second + 1),
                          diagonal = at(cell.first + 1, cell.second + 1);
            // A lattice square is cut in two along its diagonal. Where the far corner is missing,
            // the other three still make one triangle.
            if (diagonal >= 0) {
                add(index, right, diagonal);
                add(index, diagonal, down);
            } else {
                add(index, right, down);
            }
        }
    }
    return g;
}

// Merges b into a and frees b, so no pointer to b may be used afterwards. The two must be
// different groups, because the order built here has to name each particle once.
void ParticleSystem::JoinGroups(ParticleGroup* a, ParticleGroup* b)
{
    // a's particles then b's at the end of the arrays.
    std::vector<int32_t> order;
    order.reserve(flags.size());
    for (int32_t i = 0; i < Count(); ++i)
        if (group[size_t(i)] != a && group[size_t(i)] != b) order.push_back(i);
    const int32_t firstA = int32_t(order.size());
    for (int32_t i = a->first; i < a->last; ++i) order.push_back(i);
    const int32_t firstB = int32_t(order.size());
    for (int32_t i = b->first; i < b->last; ++i) order.push_back(i);
    // Reorder sets group ranges from the group array, where b's particles still name b; that is
    // why the array and a's range are put right just after it.
    Reorder(order);
    for (int32_t i = firstB; i < Count(); ++i) group[size_t(i)] = a;
    a->first = firstA;
    a->last = Count();
    a->groupFlags |= b->groupFlags;
    // Springs across the seam.
    uint32_t joined = 0;
    for (int32_t i = firstA; i < Count(); ++i) joined |= flags[size_t(i)];
    if (joined & PARTICLE_SPRING) {
        FindContacts();
        for (const Contact& c : m_contacts) {
            // Springs inside either group have survived the reorder, so only contacts with one end
            // in each are added, at the weaker of the two strengths.
            const bool aInA = c.a >= firstA && c.a < firstB, bInA = c.b >= firstA && c.b < firstB;
            const bool aInB = c.a >= firstB, bInB = c.b >= firstB;
            if ((aInA && bInB) || (aInB && bInA))
                m_pairs.push_back({c.a, c.b, c.flags, std::min(a->strength, b->strength),
                                   b2Distance(position[size_t(c.a)], position[size_t(c.b)])});
        }
    }
    // b must be in groups: erasing at end() is undefined.
    groups.erase(std::find(groups.begin(), groups.end(), b));
    delete b;
}

// Only marks the particles. They leave in RemoveZombies at the end of a step, so indices stay
// valid until then.
void ParticleSystem::DestroyGroupParticles(ParticleGroup* g)
{
    for (int32_t i = g->first; i < g->last; ++i)
        if (i >= 0 && i < Count()) flags[size_t(i)] |= PARTICLE_ZOMBIE;
}

void ParticleSystem::DestroyInShape(const ParticleShape& shape, const b2Transform& xf)
{
    // Each position is taken back into the shape's own coordinates, which spares transforming the
    // shape.
    for (int32_t i = 0; i < Count(); ++i)
        if (shape.Contains(b2MulT(xf, position[size_t(i)]))) flags[size_t(i)] |= PARTICLE_ZOMBIE;
}

// order lists old indices in their new sequence, each at most once; those left out are dropped.
// With three particles, {2, 0} makes old 2 the new 0 and old 0 the new 1, and old 1 maps to -1.
void ParticleSystem::Reorder(const std::vector<int32_t>& order)
{
    const size_t n = order.size();
    std::vector<int32_t> newIndex(flags.size(), -1);
    for (size_t i = 0; i < n; ++i) newIndex[size_t(order[i])] = int32_t(i);
    auto apply = [&](auto& array) {
        std::remove_reference_t<decltype(array)> moved(n);
        for (size_t i = 0; i < n; ++i) moved[i] = array[size_t(order[i])];
        array.swap(moved);
    };
    apply(flags);
    apply(position);
    apply(velocity);
    apply(colour);
    apply(userData);
    apply(group);
    // The test renumbers as it goes: pairs that stay already hold new indices, and a pair that
    // lost either end is removed.
    std::erase_if(m_pairs, [&](Pair& p) {
        p.a = newIndex[size_t(p.a)];
        p.b = newIndex[size_t(p.b)];
        return p.a < 0 || p.b < 0;
    });
    std::erase_if(m_triads, [&](Triad& t) {
        t.a = newIndex[size_t(t.a)];
        t.b = newIndex[size_t(t.b)];
        t.c = newIndex[size_t(t.c)];
        return t.a < 0 || t.b < 0 || t.c < 0;
    });
    // Contacts hold old indices, so they are thrown away until the next search.
    m_contacts.clear();
    m_bodyContacts.clear();
    // Ranges stay contiguous: each group's from its particles.
    for (ParticleGroup* g : groups) {
        g->first = std::min<int32_t>(g->first, int32_t(n));
        g->last = g->first;
    }
    // A group's first particle sets the start of its range and later ones extend its end. The
    // range names only the group's own particles as long as order keeps them side by side; a group
    // that lost them all stays empty.
    for (size_t i = 0; i < n; ++i) {
        ParticleGroup* g = group[i];
        if (!g) continue;
        if (g->last == g->first || int32_t(i) < g->first) {
            if (g->last == g->first) g->first = int32_t(i);
        }
        g->last = int32_t(i) + 1;
    }
}

void ParticleSystem::RemoveZombies(void (*ended)(ParticleGroup*, void*), void* user)
{
    // Looks for a marked particle first, so a step that removes none avoids rebuilding the arrays.
    bool any = false;
    for (uint32_t f : flags)
        if (f & PARTICLE_ZOMBIE) {
            any = true;
            break;
        }
    if (any) {
        std::vector<int32_t> order;
        order.reserve(flags.size());
        for (int32_t i = 0; i < Count(); ++i)
            if (!(flags[size_t(i)] & PARTICLE_ZOMBIE)) order.push_back(i);
        Reorder(order);
    }
    // Emptied groups end.
    for (size_t i = 0; i < groups.size();) {
        ParticleGroup* g = groups[i];
        if (g->first < g->last) {
            ++i;
            continue;
        }
        // The callback comes before the erase and delete, so it can still read the group.
        if (ended) ended(g, user);
        groups.erase(groups.begin() + std::ptrdiff_t(i));
        delete g;
    }
}

// ---- Neighbours -----------------------------------------------------------------------------

void ParticleSystem::FindContacts()
{
    m_contacts.clear();
    const size_t n = flags.size();
    const float inverse = 1 / diameter, d2max = diameter * diameter;
    std::vector<uint64_t> cells(n);
    m_sorted.resize(n);
    for (size_t i = 0; i < n; ++i) {
        cells[i] = Key(Cell(position[i].x, inverse), Cell(position[i].y, inverse));
        m_sorted[i] = int32_t(i);
    }
    std::sort(m_sorted.begin(), m_sorted.end(), [&](int32_t a, int32_t b) {
        // Equal cells are ordered by index, so the same positions yield the same contact order, on
        // which the one-after-another solvers depend.
        return cells[size_t(a)] != cells[size_t(b)] ? cells[size_t(a)] < cells[size_t(b)] : a < b;
    });
    // m_cells runs parallel to m_sorted and is ascending, which the binary searches here and in
    // ForEachInBox need.
    m_cells.resize(n);
    for (size_t k = 0; k < n; ++k) m_cells[k] = cells[size_t(m_sorted[k])];
    auto consider = [&](int32_t a, int32_t b) {
        // The lower index always comes first, so the normal points from the lower to the higher.
        if (a > b) std::swap(a, b);
        const b2Vec2 d = position[size_t(b)] - position[size_t(a)];
        const float l2 = d.LengthSquared();
        // Written as a negation so that a NaN distance makes no contact.
        if (!(l2 < d2max)) return;
        const float l = std::sqrt(l2);
        const b2Vec2 normal = l > 0 ? (1 / l) * d : b2Vec2(0, 0);
        // The weight falls from 1 for two particles in one place to 0 at a whole diameter: half a
        // diameter apart gives 0.5.
        m_contacts.push_back({a, b, 1 - l * inverse, normal, flags[size_t(a)] | flags[size_t(b)]});
    };
    // Each particle looks only at later entries of its own cell, the cell to the right and three
    // in the next row. The other four neighbouring cells find it from their side, so a pair comes
    // up once.
    for (size_t k = 0; k < n; ++k) {
        const int32_t a = m_sorted[k];
        const int64_t cx = Cell(position[size_t(a)].x, inverse), cy = Cell(position[size_t(a)].y, inverse);
        // The rest of this cell and the cell to the right.
        const uint64_t right = Key(std::min(cx + 1, kCellLimit), cy);
        for (size_t j = k + 1; j < n && m_cells[j] <= right; ++j) consider(a, m_sorted[j]);
        // The three cells below.
        if (cy >= kCellLimit) continue;
        // The three cells have consecutive keys, so one search finds the first and a straight walk
        // covers them all.
        const uint64_t from = Key(std::max(cx - 1, -kCellLimit), cy + 1), to = Key(std::min(cx + 1, kCellLimit), cy + 1);
        for (size_t j = size_t(std::lower_bound(m_cells.begin(), m_cells.end(), from) - m_cells.begin());
             j < n && m_cells[j] <= to; ++j)
            consider(a, m_sorted[j]);
    }
}

template <class F>
void ParticleSystem::ForEachInBox(b2Vec2 lower, b2Vec2 upper, F&& f) const
{
    // Works from the order the last FindContacts left. Positions must not have changed since; Step
    // moves them only after its last use of this.
    const size_t n = m_sorted.size();
    if (!Finite(lower) || !Finite(upper)) return;
    const float inverse = 1 / diameter;
    const int64_t x0 = Cell(lower.x, inverse), x1 = Cell(upper.x, inverse), y0 = Cell(lower.y, inverse),
                  y1 = Cell(upper.y, inverse);
    // Cells are coarser than the box, so each particle found still has its exact position tested.
    auto inside = [&](int32_t i) {
        const b2Vec2 p = position[size_t(i)];
        return p.x >= lower.x && p.x <= upper.x && p.y >= lower.y && p.y <= upper.y;
    };
    // With 3 particles and a box 100 rows high, this makes 3 tests instead of 100 binary searches.
    if (y1 - y0 + 1 > int64_t(n)) {   // more rows than particles: walk them all
        for (size_t k = 0; k < n; ++k)
            if (inside(m_sorted[k])) f(m_sorted[k]);
        return;
    }
    for (int64_t cy = y0; cy <= y1; ++cy) {
        const uint64_t from = Key(x0, cy), to = Key(x1, cy);
        for (size_t k = size_t(std::lower_bound(m_cells.begin(), m_cells.end(), from) - m_cells.begin()); k < n && m_cells[k] <= to;
             ++k)
            if (inside(m_sorted[k])) f(m_sorted[k]);
    }
}

void ParticleSystem::FindBodyContacts()
{
    m_bodyContacts.clear();
    if (flags.empty()) return;
    const float inverse = 1 / diameter, invMass = 1 / Mass();
    const b2Vec2 margin(diameter, diameter);
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext()) {
        if (!b->IsEnabled()) continue;
        const b2Vec2 centre = b->GetWorldCenter();
        const float bm = b->GetMass();
        // Box2D gives the inertia about the body's origin; taking away mass times the squared
        // distance to the centre of mass leaves the inertia about that centre, which is what rpn
        // is measured from.
        const float bI = b->GetInertia() - bm * b->GetLocalCenter().LengthSquared();
        // A body without mass, such as a static one, gets inverse 0 and so counts as immovable.
        const float invBm = bm > 0 ? 1 / bm : 0, invBI = bI > 0 ? 1 / bI : 0;
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            if (!Touchable(f) || !FirstPiece(f)) continue;
            for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
                const b2AABB box = f->GetAABB(child);
                ForEachInBox(box.lowerBound - margin, box.upperBound + margin, [&](int32_t a) {
                    const b2Vec2 p = position[size_t(a)];
                    float d = 0;
                    b2Vec2 n;
                    Distance(f, child, p, &d, &n);
                    // Inside a polygon or circle the distance is negative, which makes the weight
                    // exceed 1: half a diameter deep gives 1.5.
                    if (!(d < diameter)) return;
                    // A wall particle counts as infinitely heavy. Against a static body invM is
                    // then 0 and the contact's mass is set to 0, so impulses scaled by it vanish.
                    const float invAm = flags[size_t(a)] & PARTICLE_WALL ? 0 : invMass;
                    const float rpn = b2Cross(p - centre, n);
                    const float invM = invAm + invBm + invBI * rpn * rpn;
                    // The normal is stored reversed, from the particle into the body, matching
                    // particle contacts, where it points from a to b.
                    m_bodyContacts.push_back({a, b, 1 - d * inverse, invM > 0 ? 1 / invM : 0, -n});
                });
            }
        }
    }
}

// ---- The step -------------------------------------------------------------------------------

void ParticleSystem::Step(float h, void (*ended)(ParticleGroup*, void*), void* user)
{
    // Turns away zero, negative and NaN steps, since the solvers divide by h.
    if (!(h > 0)) return;
    m_locked = true;
    const size_t n = flags.size();
    if (n > 0) {
        uint32_t all = 0, allGroups = 0;
        // The flags of all particles and groups are joined so that a solver nobody asks for is
        // skipped whole.
        for (uint32_t f : flags) all |= f;
        for (const ParticleGroup* g : groups) allGroups |= g->groupFlags;
        // The particle search must come first, because FindBodyContacts looks particles up in the
        // sorted cells it builds.
        FindContacts();
        FindBodyContacts();
        // A particle's weight sums how close its neighbours and touching bodies are; it is the
        // measure of crowding that SolvePressure and SolveTensile read.
        m_weight.assign(n, 0);
        for (const BodyContact& c : m_bodyContacts) m_weight[size_t(c.index)] += c.weight;
        for (const Contact& c : m_contacts) {
            m_weight[size_t(c.a)] += c.weight;
            m_weight[size_t(c.b)] += c.weight;
        }
        // Gravity goes in before the solvers so that pressure and damping answer it within the
        // same step.
        const b2Vec2 gravity = h * gravityScale * m_world->GetGravity();
        for (b2Vec2& v : velocity) v += gravity;
        if (all & PARTICLE_VISCOUS) SolveViscous();
        if (all & PARTICLE_POWDER) SolvePowder(h);
        if (all & PARTICLE_TENSILE) SolveTensile(h);
        if (allGroups & PARTICLE_GROUP_SOLID) SolveSolid(h);
        if (all & PARTICLE_COLOUR_MIXING) SolveColourMixing();
        SolvePressure(h, all);
        SolveDamping(h);
        if (all & PARTICLE_ELASTIC) SolveElastic(h);
        if (all & PARTICLE_SPRING) SolveSpring(h);
        // No particle moves more than a diameter in a step.
        const float critical = diameter / h, critical2 = critical * critical;
        for (b2Vec2& v : velocity) {
            const float v2 = b2Dot(v, v);
            if (v2 > critical2) v *= std::sqrt(critical2 / v2);
        }
        SolveCollision(h);
        // Comes after collision so that a group's common motion is drawn from velocities the
        // fixtures have already corrected.
        if (allGroups & PARTICLE_GROUP_RIGID) SolveRigid(h);
        // Walls are zeroed last, undoing whatever the solvers, gravity or a rigid group gave them.
        if (all & PARTICLE_WALL)
            for (size_t i = 0; i < n; ++i)
                if (flags[i] & PARTICLE_WALL) velocity[i].SetZero();
        for (size_t i = 0; i < n; ++i) position[i] += h * velocity[i];
    }
    // Also runs when there are no particles, so that empty groups still end.
    RemoveZombies(ended, user);
    m_locked = false;
}

void ParticleSystem::SolveViscous()
{
    const float invMass = 1 / Mass();
    for (const BodyContact& c : m_bodyContacts) {
        if (!(flags[size_t(c.index)] & PARTICLE_VISCOUS)) continue;
        const b2Vec2 p = position[size_t(c.index)];
        const b2Vec2 v = c.body->GetLinearVelocityFromWorldPoint(p) - velocity[size_t(c.index)];
        // An impulse that draws the particle's velocity towards the body's at that point, stronger
        // the closer they are. The body gets the opposite impulse.
        const b2Vec2 f = viscousStrength * c.mass * c.weight * v;
        velocity[size_t(c.index)] += invMass * f;
        Push(c.body, -f, p);
    }
    for (const Contact& c : m_contacts) {
        // The contact's flags join both particles', so one viscous particle is enough to drag its
        // neighbour.
        if (!(c.flags & PARTICLE_VISCOUS)) continue;
        const b2Vec2 v = velocity[size_t(c.b)] - velocity[size_t(c.a)];
        // All particles have the same mass, so equal and opposite velocity changes keep momentum
        // without the mass appearing.
        const b2Vec2 f = viscousStrength * c.weight * v;
        velocity[size_t(c.a)] += f;
        velocity[size_t(c.b)] -= f;
    }
}

void ParticleSystem::SolvePowder(float h)
{
    // The threshold is 0.25, the weight at the lattice spacing of 0.75 diameters, so powder pushes
    // only when packed closer than it was laid out.
    const float strength = powderStrength * diameter / h, minWeight = 1 - kStride, invMass = 1 / Mass();
    for (const BodyContact& c : m_bodyContacts) {
        if (!(flags[size_t(c.index)] & PARTICLE_POWDER) || !(c.weight > minWeight)) continue;
        const b2Vec2 f = strength * c.mass * (c.weight - minWeight) * c.normal;
        velocity[size_t(c.index)] -= invMass * f;
        Push(c.body, f, position[size_t(c.index)]);
    }
    for (const Contact& c : m_contacts) {
        if (!(c.flags & PARTICLE_POWDER) || !(c.weight > minWeight)) continue;
        const b2Vec2 f = strength * (c.weight - minWeight) * c.normal;
        velocity[size_t(c.a)] -= f;
        velocity[size_t(c.b)] += f;
    }
}

void ParticleSystem::SolveTensile(float h)
{
    m_accumulation2.assign(flags.size(), b2Vec2(0, 0));
    for (const Contact& c : m_contacts) {
        if (!(c.flags & PARTICLE_TENSILE)) continue;
        const b2Vec2 wn = c.weight * c.normal;
        // Sums each particle's normals pointing away from its neighbours. Inside a crowd they
        // largely cancel; at a surface they add up to an outward direction.
        m_accumulation2[size_t(c.a)] -= wn;
        m_accumulation2[size_t(c.b)] += wn;
    }
    const float critical = diameter / h;
    const float pressure = kTensionPressure * critical, normal = kTensionNormal * critical, most = kMaxForce * critical;
    for (const Contact& c : m_contacts) {
        if (!(c.flags & PARTICLE_TENSILE)) continue;
        const float weights = m_weight[size_t(c.a)] + m_weight[size_t(c.b)];
        const b2Vec2 s = m_accumulation2[size_t(c.b)] - m_accumulation2[size_t(c.a)];
        // A positive value pushes the pair apart and a negative one pulls it together. Without the
        // normal term, a combined weight of 1 gives 1 - 2 = -1 and attracts, while 3 repels. Only
        // the push is capped.
        const float fn = std::min(pressure * (weights - 2) + normal * b2Dot(s, c.normal), most) * c.weight;
        const b2Vec2 f = fn * c.normal;
        velocity[size_t(c.a)] -= f;
        velocity[size_t(c.b)] += f;
    }
}

void ParticleSystem::SolveSolid(float h)
{
    // Particles of different groups, one of them solid, are pushed apart.
    const float strength = ejectionStrength / h;
    for (const Contact& c : m_contacts) {
        const ParticleGroup* ga = group[size_t(c.a)];
        const ParticleGroup* gb = group[size_t(c.b)];
        if (ga == gb) continue;
        // One solid group gives a depth of one diameter, two give two, and none gives zero and so
        // no push.
        const float depth = (ga && (ga->groupFlags & PARTICLE_GROUP_SOLID) ? diameter : 0) +
                            (gb && (gb->groupFlags & PARTICLE_GROUP_SOLID) ? diameter : 0);
        const b2Vec2 f = strength * depth * c.weight * c.normal;
        velocity[size_t(c.a)] -= f;
        velocity[size_t(c.b)] += f;
    }
}

void ParticleSystem::SolveColourMixing()
{
    // The strength as a fraction of 256, so that mixing stays in integers.
    const int32_t k = int32_t(256 * colourMixingStrength);
    auto mix = [k](uint8_t& a, uint8_t& b) {
        // What one channel gains the other loses. At strength 0.5, k is 128: 100 and 200 give d
        // 50, and both become 150.
        const int32_t d = (k * (int32_t(b) - int32_t(a))) >> 8;
        a = uint8_t(int32_t(a) + d);
        b = uint8_t(int32_t(b) - d);
    };
    for (const Contact& c : m_contacts) {
        // Both particles need the flag here, whereas elsewhere one of the two is enough.
        if (!(flags[size_t(c.a)] & flags[size_t(c.b)] & PARTICLE_COLOUR_MIXING)) continue;
        ParticleColour& a = colour[size_t(c.a)];
        ParticleColour& b = colour[size_t(c.b)];
        mix(a.r, b.r);
        mix(a.g, b.g);
        mix(a.b, b.b);
        mix(a.a, b.a);
    }
}

void ParticleSystem::SolvePressure(float h, uint32_t all)
{
    const size_t n = flags.size();
    const float critical = diameter / h;
    const float criticalPressure = density * critical * critical;
    const float perWeight = pressureStrength * criticalPressure, most = kMaxPressure * criticalPressure;
    m_accumulation.resize(n);
    // Pressure starts only above a weight of 1 and is capped at a quarter of the critical
    // pressure, so a dense pile can't burst apart.
    for (size_t i = 0; i < n; ++i) m_accumulation[i] = std::min(perWeight * std::max(0.0f, m_weight[i] - kMinWeight), most);
    if (all & kNoPressure)
        for (size_t i = 0; i < n; ++i)
            if (flags[i] & kNoPressure) m_accumulation[i] = 0;
    const float perPressure = h / (density * diameter), invMass = 1 / Mass();
    for (const BodyContact& c : m_bodyContacts) {
        const b2Vec2 p = position[size_t(c.index)];
        // The contact's own weight is added, so a lone particle touching a body is pushed off even
        // though its crowding is too low for pressure.
        const float pressure = m_accumulation[size_t(c.index)] + perWeight * c.weight;
        const b2Vec2 f = perPressure * c.weight * c.mass * pressure * c.normal;
        velocity[size_t(c.index)] -= invMass * f;
        Push(c.body, f, p);
    }
    for (const Contact& c : m_contacts) {
        // Both ends' pressures add up, so a powder particle, whose own is zeroed, is still pushed
        // by a crowded neighbour.
        const float pressure = m_accumulation[size_t(c.a)] + m_accumulation[size_t(c.b)];
        const b2Vec2 f = perPressure * c.weight * pressure * c.normal;
        velocity[size_t(c.a)] -= f;
        velocity[size_t(c.b)] += f;
    }
}

void ParticleSystem::SolveDamping(float h)
{
    // Linear in the approach speed, and more for fast approaches (up to half
    // of it) so that a splash comes to rest.
    const float invMass = 1 / Mass(), quadratic = h / diameter;
    for (const BodyContact& c : m_bodyContacts) {
        const b2Vec2 p = position[size_t(c.index)];
        const b2Vec2 v = c.body->GetLinearVelocityFromWorldPoint(p) - velocity[size_t(c.index)];
        const float vn = b2Dot(v, c.normal);
        // The normal points at the other side, so a negative vn means closing in; parting contacts
        // are left alone.
        if (!(vn < 0)) continue;
        const float k = std::max(damping * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = k * c.mass * vn * c.normal;
        velocity[size_t(c.index)] += invMass * f;
        Push(c.body, -f, p);
    }
    for (const Contact& c : m_contacts) {
        const b2Vec2 v = velocity[size_t(c.b)] - velocity[size_t(c.a)];
        const float vn = b2Dot(v, c.normal);
        if (!(vn < 0)) continue;
        // Closing 0.3 of a diameter a step gives at least 0.3. Each particle takes k of the
        // approach speed, so at 0.5 this contact's approach stops exactly.
        const float k = std::max(damping * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = k * vn * c.normal;
        velocity[size_t(c.a)] += f;
        velocity[size_t(c.b)] -= f;
    }
}

void ParticleSystem::SolveSpring(float h)
{
    const float strength = springStrength / h;
    for (const Pair& pair : m_pairs) {
        if (!(pair.flags & PARTICLE_SPRING)) continue;
        // Works from where the ends would be after this step, so the spring answers the coming
        // stretch and not the present one.
        const b2Vec2 pa = position[size_t(pair.a)] + h * velocity[size_t(pair.a)];
        const b2Vec2 pb = position[size_t(pair.b)] + h * velocity[size_t(pair.b)];
        const b2Vec2 d = pb - pa;
        float r1 = d.Length();
        // Ends in the same place would divide by zero; with this tiny length d is still zero and
        // so is the push.
        if (r1 == 0) r1 = b2_epsilon;
        // A negative difference means stretched: rest length 1 and present length 1.5 give -0.5,
        // which moves a and b towards each other.
        const b2Vec2 f = strength * pair.strength * (pair.distance - r1) / r1 * d;
        velocity[size_t(pair.a)] -= f;
        velocity[size_t(pair.b)] += f;
    }
}

void ParticleSystem::SolveElastic(float h)
{
    const float strength = elasticStrength / h;
    for (const Triad& t : m_triads) {
        if (!(t.flags & PARTICLE_ELASTIC)) continue;
        b2Vec2 pa = position[size_t(t.a)] + h * velocity[size_t(t.a)];
        b2Vec2 pb = position[size_t(t.b)] + h * velocity[size_t(t.b)];
        b2Vec2 pc = position[size_t(t.c)] + h * velocity[size_t(t.c)];
        const b2Vec2 mid = (1.0f / 3) * (pa + pb + pc);
        pa -= mid;
        pb -= mid;
        pc -= mid;
        b2Rot r;
        // The summed cross and dot products are the sine and cosine, up to scale, of the rotation
        // that best lays the rest triangle over the predicted one. Dividing by their length makes
        // it a proper rotation.
        r.s = b2Cross(t.pa, pa) + b2Cross(t.pb, pb) + b2Cross(t.pc, pc);
        r.c = b2Dot(t.pa, pa) + b2Dot(t.pb, pb) + b2Dot(t.pc, pc);
        const float r2 = r.s * r.s + r.c * r.c;
        const float inv = r2 > 0 ? 1 / std::sqrt(r2) : 0;
        r.s *= inv;
        r.c *= inv;
        const float k = strength * t.strength;
        // Each corner is drawn from its predicted place to its place in the turned rest shape, so
        // a triangle that has only moved or rotated feels nothing.
        velocity[size_t(t.a)] += k * (b2Mul(r, t.pa) - pa);
        velocity[size_t(t.b)] += k * (b2Mul(r, t.pb) - pb);
        velocity[size_t(t.c)] += k * (b2Mul(r, t.pc) - pc);
    }
}

void ParticleSystem::SolveRigid(float h)
{
    for (ParticleGroup* g : groups) {
        if (!(g->groupFlags & PARTICLE_GROUP_RIGID)) continue;
        g->Refresh(*this);
        const b2Rot rotation(h * g->angularVelocity);
        // A turn about the group's centre plus its travel over the step, written as one transform.
        const b2Transform step(g->centre + h * g->linearVelocity - b2Mul(rotation, g->centre), rotation);
        g->transform = b2Mul(step, g->transform);
        // The step's transform minus the identity, divided by h, so it isn't a rotation; hence
        // cosine minus 1. Applied to a position it gives the velocity that carries the particle
        // exactly where the step would: moving 1 in a step of 0.5 gives 2, and 0.5 * 2 is 1.
        b2Transform perSecond;
        perSecond.p = (1 / h) * step.p;
        perSecond.q.s = step.q.s / h;
        perSecond.q.c = (step.q.c - 1) / h;
        for (int32_t i = g->first; i < g->last; ++i) velocity[size_t(i)] = b2Mul(perSecond, position[size_t(i)]);
    }
}

void ParticleSystem::SolveCollision(float h)
{
    const size_t n = flags.size();
    if (n == 0) return;
    const float mass = Mass();
    const b2Vec2 margin(diameter, diameter);
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext()) {
        if (!b->IsEnabled()) continue;
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            if (!Touchable(f)) continue;
            for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
                const b2AABB box = f->GetAABB(child);
                // Speeds are already limited to a diameter a step, so a margin of one diameter
                // takes in the particles that could reach the box.
                ForEachInBox(box.lowerBound - margin, box.upperBound + margin, [&](int32_t a) {
                    const b2Vec2 p = position[size_t(a)], v = velocity[size_t(a)];
                    b2RayCastInput input;
                    input.p1 = p;
                    input.p2 = p + h * v;
                    input.maxFraction = 1;
                    // A particle at rest has no path to test, and a non-finite end would make the
                    // ray meaningless.
                    if (!Finite(input.p2) || input.p1 == input.p2) return;
                    b2RayCastOutput output;
                    if (!f->RayCast(&output, input, child)) return;
                    // The stopping point is set a slop's width off the surface, so the next step's
                    // ray starts outside it.
                    const b2Vec2 at = (1 - output.fraction) * input.p1 + output.fraction * input.p2 + b2_linearSlop * output.normal;
                    const b2Vec2 nv = (1 / h) * (at - p);
                    // This velocity brings the particle to the stopping point after h. Fixtures
                    // visited later cast their rays with it, not with the old one.
                    velocity[size_t(a)] = nv;
                    // The momentum the particle lost along the normal goes to the body; the loss
                    // along the surface isn't passed on.
                    const b2Vec2 impulse = mass * b2Dot(v - nv, output.normal) * output.normal;
                    Push(b, impulse, at);
                });
            }
        }
    }
}

void ParticleSystem::Push(b2Body* body, b2Vec2 impulse, b2Vec2 point)
{
    // Static and kinematic bodies take no impulse, and a non-finite one is dropped before it can
    // spoil the body's motion. The true argument wakes a sleeping body.
    if (body->GetType() != b2_dynamicBody || !Finite(impulse) || !Finite(point)) return;
    body->ApplyLinearImpulse(impulse, point, true);
}
