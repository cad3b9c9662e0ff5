// Liquid particles of a room's world: one system per world, stepped before
// the bodies in every sub-step. Particles live in parallel arrays indexed
// from 0 to count - 1; a group holds a contiguous index range. Deleting marks
// a particle (flag 2) and the next step removes it, moving the later ones
// down.
#pragma once
#include <box2d/box2d.h>
#include <cstdint>
#include <vector>

// Particle flags (passed through from scripts unchanged).
enum : uint32_t {
    PARTICLE_ZOMBIE = 2,
    PARTICLE_WALL = 4,
    PARTICLE_SPRING = 8,
    PARTICLE_ELASTIC = 16,
    PARTICLE_VISCOUS = 32,
    PARTICLE_POWDER = 64,
    PARTICLE_TENSILE = 128,
    PARTICLE_COLOUR_MIXING = 256,
};
// Group flags.
enum : uint32_t {
    PARTICLE_GROUP_SOLID = 1,
    PARTICLE_GROUP_RIGID = 2,
};

struct ParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A shape to fill or to delete in: a circle, or a convex polygon of up to 32
// points (its hull, counter-clockwise).
struct ParticleShape {
    bool circle = false;
    bool boxed = false;         // a box: its four corners, no points added
    float radius = 0;           // circle
    b2Vec2 centre{0, 0};        // circle
    std::vector<b2Vec2> vertices;   // polygon
    // Whether the point (in the shape's frame) is inside.
    bool Contains(b2Vec2 p) const;
    // The bounds in the shape's frame; false for an empty polygon.
    bool Bounds(b2Vec2* lower, b2Vec2* upper) const;
};

class ParticleSystem;

struct ParticleGroup {
    int32_t first = 0, last = 0;   // index range [first, last)
    uint32_t groupFlags = 0;
    float strength = 1;
    b2Transform transform;
    int32_t slot = -1;             // the world's group table slot (-1 none)
    // Statistics, refreshed by Refresh.
    float mass = 0, inertia = 0, angularVelocity = 0;
    b2Vec2 centre{0, 0}, linearVelocity{0, 0};
    void Refresh(const ParticleSystem& system);
};

struct ParticleDef {
    uint32_t flags = 0;
    b2Vec2 position{0, 0}, velocity{0, 0};
    ParticleColour colour;
    int64_t userData = 0;
};

struct ParticleGroupDef {
    uint32_t flags = 0, groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    ParticleColour colour;
    float strength = 1;
    int64_t userData = 0;
};

class ParticleSystem {
public:
    explicit ParticleSystem(b2World* world) : m_world(world) {}
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // The index of the new particle; -1 when the maximum count is reached.
    // Throws std::bad_alloc when the arrays cannot grow.
    int32_t CreateParticle(const ParticleDef& def);
    // Fills the shape (placed at the definition's position and angle) on a
    // lattice of 0.75 diameters; the group may hold no particle.
    ParticleGroup* CreateGroup(const ParticleGroupDef& def, const ParticleShape& shape);
    // Moves b's particles after a's and merges them into a; b is freed.
    void JoinGroups(ParticleGroup* a, ParticleGroup* b);
    // Marks every particle of the group.
    void DestroyGroupParticles(ParticleGroup* group);
    // Marks the particles inside the shape placed by xf.
    void DestroyInShape(const ParticleShape& shape, const b2Transform& xf);
    void Destroy(int32_t index) { flags[size_t(index)] |= PARTICLE_ZOMBIE; }

    // One sub-step of h seconds under the world's gravity: zombie removal,
    // then the solvers, collision with fixtures and the impulses onto bodies.
    // ended(group) is told of each group the removal emptied, before it is
    // freed.
    void Step(float h, void (*ended)(ParticleGroup*, void*), void* user);
    bool Locked() const { return m_locked; }

    int32_t Count() const { return int32_t(flags.size()); }
    float Mass() const { const float s = 0.75f * diameter; return density * s * s; }
    void SetRadius(float r) { diameter = 2 * r; }

    // The particles' arrays.
    std::vector<uint32_t> flags;
    std::vector<b2Vec2> position, velocity;
    std::vector<ParticleColour> colour;
    std::vector<int64_t> userData;
    std::vector<ParticleGroup*> group;
    std::vector<ParticleGroup*> groups;   // creation order

    // Settings.
    float diameter = 2;         // radius 1
    float density = 1, gravityScale = 1, damping = 1;
    int32_t maxCount = 0;       // 0: none
    float pressureStrength = 0.05f, viscousStrength = 0.25f, springStrength = 0.25f, elasticStrength = 0.25f,
          powderStrength = 0.5f, ejectionStrength = 0.5f, colourMixingStrength = 0.5f;

private:
    struct Contact {
        int32_t a, b;
        float weight;
        b2Vec2 normal;   // from a to b
        uint32_t flags;
    };
    struct BodyContact {
        int32_t index;
        b2Body* body;
        float weight, mass;
        b2Vec2 normal;   // from the particle into the body
    };
    struct Pair {
        int32_t a, b;
        uint32_t flags;
        float strength, distance;
    };
    struct Triad {
        int32_t a, b, c;
        uint32_t flags;
        float strength;
        b2Vec2 pa, pb, pc;   // rest offsets from the centroid
    };

    void FindContacts();
    void FindBodyContacts();
    void RemoveZombies(void (*ended)(ParticleGroup*, void*), void* user);
    // Puts the particles in the order given (order[new] = old, a subset when
    // particles go) and renumbers pairs, triads and group ranges.
    void Reorder(const std::vector<int32_t>& order);
    void SolveCollision(float h);
    void SolveRigid(float h);
    void SolveViscous();
    void SolvePowder(float h);
    void SolveTensile(float h);
    void SolveSpring(float h);
    void SolveElastic(float h);
    void SolveSolid(float h);
    void SolveColourMixing();
    void SolvePressure(float h, uint32_t all);
    void SolveDamping(float h);
    // Calls f(index) for the particles inside the box (the cells of the
    // last neighbour search).
    template <class F>
    void ForEachInBox(b2Vec2 lower, b2Vec2 upper, F&& f) const;
    static void Push(b2Body* body, b2Vec2 impulse, b2Vec2 point);

    b2World* m_world;
    bool m_locked = false;
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<Pair> m_pairs;
    std::vector<Triad> m_triads;
    std::vector<float> m_weight, m_accumulation;
    std::vector<b2Vec2> m_accumulation2;
    std::vector<int32_t> m_sorted;   // particle indices by cell
    std::vector<uint64_t> m_cells;   // their cell keys, ascending
};
